// The messages the catalogue translates for both front ends, as patterns: %1, %2 stand for the
// parts that vary. lupdate reads the QT_TRANSLATE_NOOP marks (this file does not use Qt: the
// mark is defined here to give back its text).
#include "translations/MessagePatterns.h"

// Expands to a braced TMessagePattern, so it can stand directly as an element of the list below.
// The type name is unqualified, which means the macro works only where mizuru::catalogue is in
// scope. Both arguments are string literals, so the pointers kept in the struct stay valid for the
// whole run.
#define QT_TRANSLATE_NOOP(context, text) \
    TMessagePattern { context, text }

namespace mizuru::catalogue {

// Each text does two jobs: it is the shape a raised message is compared with, and it is the source
// key that LookUp compares exactly with the table. Changing even a space, such as the one before
// 必要です in the DLL messages, breaks the match with the message as raised or the link to its
// translation. The context matters too, because TranslateMessage picks the language by comparing
// it with "Component".
const std::vector<TMessagePattern>& MessagePatterns() {
    // The first match wins, so the entry pattern with %1 and %2 has to stay ahead of the one with
    // %1 alone. For "a.zip に b.txt のエントリが見つかりません。" the first yields "a.zip" and "b.txt"; the
    // shorter one would also match, taking "a.zip に b.txt" as a single part.
    static const std::vector<TMessagePattern> patterns = {
        // The component's own messages, as it raises them.
        QT_TRANSLATE_NOOP("Component", "書庫の形式を判別できません。"),
        QT_TRANSLATE_NOOP("Component", "書庫の形式を特定できませんでした。"),
        QT_TRANSLATE_NOOP("Component", "この形式では書庫ファイルの作成をサポートしておりません。"),
        QT_TRANSLATE_NOOP("Component",
                          "この形式の書庫ではファイルの削除をサポートしておりません。"),
        QT_TRANSLATE_NOOP("Component", "この形式の書庫では書庫の更新をサポートしておりません。"),
        QT_TRANSLATE_NOOP("Component", "この形式では自己解凍書庫の作成をサポートしておりません。"),
        QT_TRANSLATE_NOOP("Component", "この形式ではメモリへの展開をサポートしておりません。"),
        QT_TRANSLATE_NOOP("Component", "この形式では書庫チェック機能をサポートしておりません。"),
        QT_TRANSLATE_NOOP("Component", "%1 に %2 のエントリが見つかりません。"),
        QT_TRANSLATE_NOOP("Component", "%1 のエントリが見つかりません。"),
        QT_TRANSLATE_NOOP("Component", "Lha 形式書庫を扱うには UNLHA32.DLL が 必要です。"),
        QT_TRANSLATE_NOOP("Component", "CAB 形式書庫を扱うには CAB32.DLL が 必要です。"),
        QT_TRANSLATE_NOOP("Component", "ARJ 形式書庫を扱うには UNARJ32J.DLL が 必要です。"),
        QT_TRANSLATE_NOOP("Component",
                          "tar/tgz/taz/bz2 形式書庫を扱うには tar32.dll が 必要です。"),
        QT_TRANSLATE_NOOP("Component", "この機能の使用には UNRAR32.DLL が 必要です。"),
        QT_TRANSLATE_NOOP("Component", "Bga 形式書庫を扱うには BGA32.DLL が 必要です。"),
        QT_TRANSLATE_NOOP(
            "Component",
            "ZIP 形式書庫を解凍するには UNZIP32.DLL が、作成するには ZIP32J.DLL が必要です。"),
        QT_TRANSLATE_NOOP("Component",
                          "ZIP 形式書庫の作成には ZIP32J.DLL または LMZIP32.DLL が必要です。"),
        QT_TRANSLATE_NOOP("Component",
                          "ZIP 形式書庫の解凍には UNZIP32.DLL または LMZIP32.DLL が必要です。"),
        QT_TRANSLATE_NOOP("Component",
                          "ZIP 形式書庫からの自己解凍書庫作成には ZIP32J.DLL が必要です。"),
        QT_TRANSLATE_NOOP("Component",
                          "zip 書庫からのWin32自己解凍書庫の作成には sfx32gui.dat が必要です。"),
        QT_TRANSLATE_NOOP("Component",
                          "zip 書庫からのDOS自己解凍書庫の作成には sfx16.dat が必要です。"),
        QT_TRANSLATE_NOOP("Component", "BZ2 形式書庫は自己解凍形式にできません。"),
        QT_TRANSLATE_NOOP("Component",
                          "tar/tgz 書庫からの自己解凍書庫の作成には kmtarsef.exe が必要です。"),
        QT_TRANSLATE_NOOP("Component",
                          "二重引用符または改行を含む名前は書庫ライブラリに渡せません: %1"),

        // mizuru-arc's own: the command-line mistakes it reports.
        QT_TRANSLATE_NOOP("mizuru-arc", "no command given"),
        QT_TRANSLATE_NOOP("mizuru-arc", "no archive given"),
        QT_TRANSLATE_NOOP("mizuru-arc", "unknown command %1"),
        QT_TRANSLATE_NOOP("mizuru-arc", "unknown option %1"),
        QT_TRANSLATE_NOOP("mizuru-arc", "unknown option name %1"),
        QT_TRANSLATE_NOOP("mizuru-arc", "%1 needs a value"),
        QT_TRANSLATE_NOOP("mizuru-arc", "-o takes NAME=VALUE, not %1"),
        QT_TRANSLATE_NOOP("mizuru-arc", "--output-size takes a number of bytes, not %1"),
        QT_TRANSLATE_NOOP("mizuru-arc", "--mode takes a number, not %1"),
        QT_TRANSLATE_NOOP("mizuru-arc", "cat takes exactly one member name"),
        QT_TRANSLATE_NOOP("mizuru-arc", "this command takes no names after the archive: %1"),
    };
    // The list is built on the first call and shared by later ones, so callers may keep the
    // reference.
    return patterns;
}

}  // namespace mizuru::catalogue
