<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="en">
<context>
    <name>BatchSummary</name>
    <message>
        <source>the library reported failure %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>... and %n more (see details)</source>
        <translation>
            <numerusform>... and %n more (see details)</numerusform>
            <numerusform>... and %n more (see details)</numerusform>
        </translation>
    </message>
    <message>
        <source>result</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>none</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(continued)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Packing stopped at</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not packed, skipped after the error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Earlier files of this drop were not packed either:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Packing was cancelled.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Packed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skipped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not packed:</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) could not be packed:</source>
        <translation>
            <numerusform>This file could not be packed:</numerusform>
            <numerusform>These %n files could not be packed:</numerusform>
        </translation>
    </message>
    <message>
        <source>Folders are not packed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not found, nothing packed</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Component</name>
    <message>
        <source>書庫の形式を判別できません。</source>
        <translation>The archive type cannot be told from the name or the contents.</translation>
    </message>
    <message>
        <source>書庫の形式を特定できませんでした。</source>
        <translation>The archive type could not be identified.</translation>
    </message>
    <message>
        <source>この形式では書庫ファイルの作成をサポートしておりません。</source>
        <translation>This format does not support making archives.</translation>
    </message>
    <message>
        <source>この形式の書庫ではファイルの削除をサポートしておりません。</source>
        <translation>Archives of this format do not support deleting files.</translation>
    </message>
    <message>
        <source>この形式の書庫では書庫の更新をサポートしておりません。</source>
        <translation>Archives of this format do not support updating.</translation>
    </message>
    <message>
        <source>この形式では自己解凍書庫の作成をサポートしておりません。</source>
        <translation>This format does not support making self-extracting archives.</translation>
    </message>
    <message>
        <source>この形式ではメモリへの展開をサポートしておりません。</source>
        <translation>This format does not support extracting to memory.</translation>
    </message>
    <message>
        <source>この形式では書庫チェック機能をサポートしておりません。</source>
        <translation>This format does not support checking archives.</translation>
    </message>
    <message>
        <source>%1 に %2 のエントリが見つかりません。</source>
        <translation>%1 has no entry point %2.</translation>
    </message>
    <message>
        <source>%1 のエントリが見つかりません。</source>
        <translation>The entry point %1 was not found.</translation>
    </message>
    <message>
        <source>Lha 形式書庫を扱うには UNLHA32.DLL が 必要です。</source>
        <translation>LZH archives need the library libunlha32.so, which was not found. Reinstall Mizuru (the Debian package mizuru), which ships it in Mizuru&apos;s library folder.</translation>
    </message>
    <message>
        <source>CAB 形式書庫を扱うには CAB32.DLL が 必要です。</source>
        <translation>CAB archives need the library libcab32.so, which was not found. Reinstall Mizuru (the Debian package mizuru), which ships it in Mizuru&apos;s library folder.</translation>
    </message>
    <message>
        <source>ARJ 形式書庫を扱うには UNARJ32J.DLL が 必要です。</source>
        <translation>ARJ archives need the library libunarj32j.so, which was not found. Reinstall Mizuru (the Debian package mizuru), which ships it in Mizuru&apos;s library folder.</translation>
    </message>
    <message>
        <source>tar/tgz/taz/bz2 形式書庫を扱うには tar32.dll が 必要です。</source>
        <translation>tar, tgz, taz and bz2 archives need the library libtar32.so, which was not found. Reinstall Mizuru (the Debian package mizuru), which ships it in Mizuru&apos;s library folder.</translation>
    </message>
    <message>
        <source>この機能の使用には UNRAR32.DLL が 必要です。</source>
        <translation>This needs the library libunrar32.so, which was not found. Reinstall Mizuru (the Debian package mizuru), which ships it in Mizuru&apos;s library folder.</translation>
    </message>
    <message>
        <source>Bga 形式書庫を扱うには BGA32.DLL が 必要です。</source>
        <translation>BGA archives need the library libbga32.so, which was not found. Reinstall Mizuru (the Debian package mizuru), which ships it in Mizuru&apos;s library folder.</translation>
    </message>
    <message>
        <source>ZIP 形式書庫を解凍するには UNZIP32.DLL が、作成するには ZIP32J.DLL が必要です。</source>
        <translation>ZIP archives need the library libunzip32.so to extract and libzip32j.so to pack; neither was found. Reinstall Mizuru (the Debian package mizuru), which ships it in Mizuru&apos;s library folder.</translation>
    </message>
    <message>
        <source>ZIP 形式書庫の作成には ZIP32J.DLL または LMZIP32.DLL が必要です。</source>
        <translation>Making ZIP archives needs the library libzip32j.so or liblmzip32.so; neither was found. Reinstall Mizuru (the Debian package mizuru), which ships it in Mizuru&apos;s library folder.</translation>
    </message>
    <message>
        <source>ZIP 形式書庫の解凍には UNZIP32.DLL または LMZIP32.DLL が必要です。</source>
        <translation>Extracting ZIP archives needs the library libunzip32.so or liblmzip32.so; neither was found. Reinstall Mizuru (the Debian package mizuru), which ships it in Mizuru&apos;s library folder.</translation>
    </message>
    <message>
        <source>ZIP 形式書庫からの自己解凍書庫作成には ZIP32J.DLL が必要です。</source>
        <translation>Making a self-extracting archive from a ZIP archive needs the library libzip32j.so, which was not found. Reinstall Mizuru (the Debian package mizuru), which ships it in Mizuru&apos;s library folder.</translation>
    </message>
    <message>
        <source>zip 書庫からのWin32自己解凍書庫の作成には sfx32gui.dat が必要です。</source>
        <translation>Making a windowed self-extracting archive from a zip archive needs sfx32gui.dat.</translation>
    </message>
    <message>
        <source>zip 書庫からのDOS自己解凍書庫の作成には sfx16.dat が必要です。</source>
        <translation>Making a console self-extracting archive from a zip archive needs sfx16.dat.</translation>
    </message>
    <message>
        <source>BZ2 形式書庫は自己解凍形式にできません。</source>
        <translation>A BZ2 archive cannot be made self-extracting.</translation>
    </message>
    <message>
        <source>tar/tgz 書庫からの自己解凍書庫の作成には kmtarsef.exe が必要です。</source>
        <translation>Making a self-extracting archive from a tar or tgz archive needs kmtarsef.exe.</translation>
    </message>
    <message>
        <source>二重引用符または改行を含む名前は書庫ライブラリに渡せません: %1</source>
        <translation>A name with a double quote or a line break cannot be passed to an archiver library: %1</translation>
    </message>
</context>
<context>
    <name>mizuru-arc</name>
    <message>
        <source>no command given</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no archive given</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unknown command %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unknown option %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unknown option name %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 needs a value</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>-o takes NAME=VALUE, not %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--output-size takes a number of bytes, not %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--mode takes a number, not %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cat takes exactly one member name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>this command takes no names after the archive: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>mizuru::app::TDoneNotifier</name>
    <message>
        <source>%1 made</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n archive(s) made</source>
        <translation>
            <numerusform>%n archive made</numerusform>
            <numerusform>%n archives made</numerusform>
        </translation>
    </message>
    <message>
        <source>In %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>In %n folder(s), each beside its file</source>
        <translation>
            <numerusform>In %n folder, beside its file</numerusform>
            <numerusform>In %n folders, each beside its file</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>mizuru::app::TForm1</name>
    <message>
        <source>Drop files here: each is packed into an archive of its own, beside it.
LHA, ZIP or CAB chooses the format (CAB when none is chosen).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Packing... Drop more files to pack them next.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Drop files here to pack each into an archive of its own</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Files are still being packed.
Cancel the packing and close the window?</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>mizuru::app::TProgressDialog</name>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preparing %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Looking for %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Packing %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keeping %1 from the archive</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 file found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 files found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File %1 of %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>, 1 more drop waiting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>, %1 more drops waiting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancelling...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>mizuru::app::TSummaryBox</name>
    <message>
        <source>Show Details...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hide Details...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
