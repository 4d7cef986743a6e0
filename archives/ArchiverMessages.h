// The fixed messages of the component and its back-ends, byte for byte.
#pragma once

namespace mizuru::messages {

// The component.
inline constexpr const char* CannotDetermineType = "書庫の形式を判別できません。";
inline constexpr const char* CannotIdentifyType = "書庫の形式を特定できませんでした。";

// The back-end base class: operations a format does not support.
inline constexpr const char* AbstractLoadDLL = "Abstract method 'TArchiver.LoadDLL' was called";
inline constexpr const char* AbstractFreeDLL = "Abstract method 'TArchiver.FreeDLL' was called";
inline constexpr const char* PackNotSupported =
    "この形式では書庫ファイルの作成をサポートしておりません。";
inline constexpr const char* DeleteNotSupported =
    "この形式の書庫ではファイルの削除をサポートしておりません。";
inline constexpr const char* UpdateNotSupported =
    "この形式の書庫では書庫の更新をサポートしておりません。";
inline constexpr const char* SfxNotSupported =
    "この形式では自己解凍書庫の作成をサポートしておりません。";
inline constexpr const char* ExtractMemNotSupported =
    "この形式ではメモリへの展開をサポートしておりません。";
inline constexpr const char* CheckNotSupported =
    "この形式では書庫チェック機能をサポートしておりません。";

// A missing entry point: module path + EntryInfix + entry name + EntrySuffix.
inline constexpr const char* EntryInfix = " に ";
inline constexpr const char* EntrySuffix = " のエントリが見つかりません。";

// A missing library, per back-end.
inline constexpr const char* LhaLibraryMissing = "Lha 形式書庫を扱うには UNLHA32.DLL が 必要です。";
inline constexpr const char* CabLibraryMissing = "CAB 形式書庫を扱うには CAB32.DLL が 必要です。";
inline constexpr const char* ArjLibraryMissing =
    "ARJ 形式書庫を扱うには UNARJ32J.DLL が 必要です。";
inline constexpr const char* TarLibraryMissing =
    "tar/tgz/taz/bz2 形式書庫を扱うには tar32.dll が 必要です。";
inline constexpr const char* RarLibraryMissing = "この機能の使用には UNRAR32.DLL が 必要です。";
inline constexpr const char* BgaLibraryMissing = "Bga 形式書庫を扱うには BGA32.DLL が 必要です。";
inline constexpr const char* ZipLibrariesMissing =
    "ZIP 形式書庫を解凍するには UNZIP32.DLL が、作成するには ZIP32J.DLL が必要です。";
inline constexpr const char* ZipPackLibraryMissing =
    "ZIP 形式書庫の作成には ZIP32J.DLL または LMZIP32.DLL が必要です。";
inline constexpr const char* ZipUnpackLibraryMissing =
    "ZIP 形式書庫の解凍には UNZIP32.DLL または LMZIP32.DLL が必要です。";
inline constexpr const char* ZipSfxLibraryMissing =
    "ZIP 形式書庫からの自己解凍書庫作成には ZIP32J.DLL が必要です。";
inline constexpr const char* ZipWin32StubMissing =
    "zip 書庫からのWin32自己解凍書庫の作成には sfx32gui.dat が必要です。";
inline constexpr const char* ZipDosStubMissing =
    "zip 書庫からのDOS自己解凍書庫の作成には sfx16.dat が必要です。";

// The TAR family's self-extracting files.
inline constexpr const char* Bz2SfxNotSupported = "BZ2 形式書庫は自己解凍形式にできません。";
inline constexpr const char* TarSfxStubMissing =
    "tar/tgz 書庫からの自己解凍書庫の作成には kmtarsef.exe が必要です。";

// Names that cannot be passed in a command text: it has no escape for a double quote or a
// line break, so such a name would split into other tokens.
inline constexpr const char* UnsafeNamePrefix =
    "二重引用符または改行を含む名前は書庫ライブラリに渡せません: ";

}  // namespace mizuru::messages
