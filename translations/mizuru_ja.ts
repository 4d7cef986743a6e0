<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP" sourcelanguage="en">
<context>
    <name>BatchSummary</name>
    <message>
        <source>the library reported failure %1</source>
        <translation>ライブラリが失敗 %1 を返しました</translation>
    </message>
    <message numerus="yes">
        <source>... and %n more (see details)</source>
        <translation>
            <numerusform>…ほか %n 件（詳細を参照）</numerusform>
        </translation>
    </message>
    <message>
        <source>result</source>
        <translation>戻り値</translation>
    </message>
    <message>
        <source>none</source>
        <translation>なし</translation>
    </message>
    <message>
        <source>(continued)</source>
        <translation>（続き）</translation>
    </message>
    <message>
        <source>Packing stopped at</source>
        <translation>圧縮が止まったファイル:</translation>
    </message>
    <message>
        <source>Not packed, skipped after the error</source>
        <translation>エラーのため圧縮しなかったファイル</translation>
    </message>
    <message>
        <source>Earlier files of this drop were not packed either:</source>
        <translation>このドロップの先のファイルも圧縮できませんでした:</translation>
    </message>
    <message>
        <source>Packing was cancelled.</source>
        <translation>圧縮を中止しました。</translation>
    </message>
    <message>
        <source>Packed</source>
        <translation>圧縮済み</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>中止</translation>
    </message>
    <message>
        <source>Skipped</source>
        <translation>未処理</translation>
    </message>
    <message>
        <source>Not packed:</source>
        <translation>圧縮できなかったファイル:</translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) could not be packed:</source>
        <translation>
            <numerusform>%n 個のファイルを圧縮できませんでした:</numerusform>
        </translation>
    </message>
    <message>
        <source>Folders are not packed</source>
        <translation>フォルダーは圧縮しません</translation>
    </message>
    <message>
        <source>Not found, nothing packed</source>
        <translation>見つからないため圧縮しませんでした</translation>
    </message>
</context>
<context>
    <name>Component</name>
    <message>
        <source>書庫の形式を判別できません。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>書庫の形式を特定できませんでした。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>この形式では書庫ファイルの作成をサポートしておりません。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>この形式の書庫ではファイルの削除をサポートしておりません。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>この形式の書庫では書庫の更新をサポートしておりません。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>この形式では自己解凍書庫の作成をサポートしておりません。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>この形式ではメモリへの展開をサポートしておりません。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>この形式では書庫チェック機能をサポートしておりません。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 に %2 のエントリが見つかりません。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 のエントリが見つかりません。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lha 形式書庫を扱うには UNLHA32.DLL が 必要です。</source>
        <translation>LZH 形式書庫を扱うには libunlha32.so が必要ですが、見つかりません。Mizuru（Debian パッケージ mizuru）を入れ直してください。このライブラリは Mizuru のライブラリフォルダーに入っています。</translation>
    </message>
    <message>
        <source>CAB 形式書庫を扱うには CAB32.DLL が 必要です。</source>
        <translation>CAB 形式書庫を扱うには libcab32.so が必要ですが、見つかりません。Mizuru（Debian パッケージ mizuru）を入れ直してください。このライブラリは Mizuru のライブラリフォルダーに入っています。</translation>
    </message>
    <message>
        <source>ARJ 形式書庫を扱うには UNARJ32J.DLL が 必要です。</source>
        <translation>ARJ 形式書庫を扱うには libunarj32j.so が必要ですが、見つかりません。Mizuru（Debian パッケージ mizuru）を入れ直してください。このライブラリは Mizuru のライブラリフォルダーに入っています。</translation>
    </message>
    <message>
        <source>tar/tgz/taz/bz2 形式書庫を扱うには tar32.dll が 必要です。</source>
        <translation>tar/tgz/taz/bz2 形式書庫を扱うには libtar32.so が必要ですが、見つかりません。Mizuru（Debian パッケージ mizuru）を入れ直してください。このライブラリは Mizuru のライブラリフォルダーに入っています。</translation>
    </message>
    <message>
        <source>この機能の使用には UNRAR32.DLL が 必要です。</source>
        <translation>この機能の使用には libunrar32.so が必要ですが、見つかりません。Mizuru（Debian パッケージ mizuru）を入れ直してください。このライブラリは Mizuru のライブラリフォルダーに入っています。</translation>
    </message>
    <message>
        <source>Bga 形式書庫を扱うには BGA32.DLL が 必要です。</source>
        <translation>BGA 形式書庫を扱うには libbga32.so が必要ですが、見つかりません。Mizuru（Debian パッケージ mizuru）を入れ直してください。このライブラリは Mizuru のライブラリフォルダーに入っています。</translation>
    </message>
    <message>
        <source>ZIP 形式書庫を解凍するには UNZIP32.DLL が、作成するには ZIP32J.DLL が必要です。</source>
        <translation>ZIP 形式書庫を解凍するには libunzip32.so が、作成するには libzip32j.so が必要ですが、どちらも見つかりません。Mizuru（Debian パッケージ mizuru）を入れ直してください。このライブラリは Mizuru のライブラリフォルダーに入っています。</translation>
    </message>
    <message>
        <source>ZIP 形式書庫の作成には ZIP32J.DLL または LMZIP32.DLL が必要です。</source>
        <translation>ZIP 形式書庫の作成には libzip32j.so または liblmzip32.so が必要ですが、どちらも見つかりません。Mizuru（Debian パッケージ mizuru）を入れ直してください。このライブラリは Mizuru のライブラリフォルダーに入っています。</translation>
    </message>
    <message>
        <source>ZIP 形式書庫の解凍には UNZIP32.DLL または LMZIP32.DLL が必要です。</source>
        <translation>ZIP 形式書庫の解凍には libunzip32.so または liblmzip32.so が必要ですが、どちらも見つかりません。Mizuru（Debian パッケージ mizuru）を入れ直してください。このライブラリは Mizuru のライブラリフォルダーに入っています。</translation>
    </message>
    <message>
        <source>ZIP 形式書庫からの自己解凍書庫作成には ZIP32J.DLL が必要です。</source>
        <translation>ZIP 形式書庫からの自己解凍書庫作成には libzip32j.so が必要ですが、見つかりません。Mizuru（Debian パッケージ mizuru）を入れ直してください。このライブラリは Mizuru のライブラリフォルダーに入っています。</translation>
    </message>
    <message>
        <source>zip 書庫からのWin32自己解凍書庫の作成には sfx32gui.dat が必要です。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>zip 書庫からのDOS自己解凍書庫の作成には sfx16.dat が必要です。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>BZ2 形式書庫は自己解凍形式にできません。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>tar/tgz 書庫からの自己解凍書庫の作成には kmtarsef.exe が必要です。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>二重引用符または改行を含む名前は書庫ライブラリに渡せません: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>mizuru-arc</name>
    <message>
        <source>no command given</source>
        <translation>コマンドがありません</translation>
    </message>
    <message>
        <source>no archive given</source>
        <translation>書庫の名前がありません</translation>
    </message>
    <message>
        <source>unknown command %1</source>
        <translation>%1 というコマンドはありません</translation>
    </message>
    <message>
        <source>unknown option %1</source>
        <translation>%1 というオプションはありません</translation>
    </message>
    <message>
        <source>unknown option name %1</source>
        <translation>%1 という名前のオプションはありません</translation>
    </message>
    <message>
        <source>%1 needs a value</source>
        <translation>%1 には値が必要です</translation>
    </message>
    <message>
        <source>-o takes NAME=VALUE, not %1</source>
        <translation>-o には 名前=値 を指定します（%1 ではなく）</translation>
    </message>
    <message>
        <source>--output-size takes a number of bytes, not %1</source>
        <translation>--output-size にはバイト数を指定します（%1 ではなく）</translation>
    </message>
    <message>
        <source>--mode takes a number, not %1</source>
        <translation>--mode には数を指定します（%1 ではなく）</translation>
    </message>
    <message>
        <source>cat takes exactly one member name</source>
        <translation>cat には書庫内のファイル名をちょうど一つ指定します</translation>
    </message>
    <message>
        <source>this command takes no names after the archive: %1</source>
        <translation>このコマンドは書庫の後に名前を取りません: %1</translation>
    </message>
</context>
<context>
    <name>mizuru::app::TDoneNotifier</name>
    <message>
        <source>%1 made</source>
        <translation>%1 を作成しました</translation>
    </message>
    <message numerus="yes">
        <source>%n archive(s) made</source>
        <translation>
            <numerusform>%n 個の書庫を作成しました</numerusform>
        </translation>
    </message>
    <message>
        <source>In %1</source>
        <translation>場所: %1</translation>
    </message>
    <message>
        <source>Open Folder</source>
        <translation>フォルダーを開く</translation>
    </message>
    <message numerus="yes">
        <source>In %n folder(s), each beside its file</source>
        <translation>
            <numerusform>%n 個のフォルダーに、それぞれ元のファイルの隣に作成しました</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>mizuru::app::TForm1</name>
    <message>
        <source>Drop files here: each is packed into an archive of its own, beside it.
LHA, ZIP or CAB chooses the format (CAB when none is chosen).</source>
        <translation>ここにファイルをドロップすると、一つずつ同じフォルダーに書庫を作ります。
LHA・ZIP・CAB で形式を選びます（選ばないときは CAB）。</translation>
    </message>
    <message>
        <source>Packing... Drop more files to pack them next.</source>
        <translation>圧縮中… さらにドロップしたファイルは次に圧縮します。</translation>
    </message>
    <message>
        <source>Drop files here to pack each into an archive of its own</source>
        <translation>ここにファイルをドロップすると一つずつ書庫にします</translation>
    </message>
    <message>
        <source>Files are still being packed.
Cancel the packing and close the window?</source>
        <translation>まだ圧縮中です。
圧縮を中止してウィンドウを閉じますか？</translation>
    </message>
</context>
<context>
    <name>mizuru::app::TProgressDialog</name>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>Preparing %1</source>
        <translation>%1 を準備中</translation>
    </message>
    <message>
        <source>Looking for %1</source>
        <translation>%1 を探しています</translation>
    </message>
    <message>
        <source>Packing %1</source>
        <translation>%1 を圧縮中</translation>
    </message>
    <message>
        <source>Keeping %1 from the archive</source>
        <translation>書庫の %1 をそのまま残しています</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 / %2</translation>
    </message>
    <message>
        <source>1 file found</source>
        <translation>1 個のファイルが見つかりました</translation>
    </message>
    <message>
        <source>%1 files found</source>
        <translation>%1 個のファイルが見つかりました</translation>
    </message>
    <message>
        <source>File %1 of %2</source>
        <translation>ファイル %1 / %2</translation>
    </message>
    <message>
        <source>, 1 more drop waiting</source>
        <translation>、ほかに 1 件のドロップが待機中</translation>
    </message>
    <message>
        <source>, %1 more drops waiting</source>
        <translation>、ほかに %1 件のドロップが待機中</translation>
    </message>
    <message>
        <source>Cancelling...</source>
        <translation>中止しています…</translation>
    </message>
</context>
<context>
    <name>mizuru::app::TSummaryBox</name>
    <message>
        <source>Show Details...</source>
        <translation>詳細を表示…</translation>
    </message>
    <message>
        <source>Hide Details...</source>
        <translation>詳細を隠す…</translation>
    </message>
</context>
</TS>
