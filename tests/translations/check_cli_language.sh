#!/usr/bin/env bash
# mizuru-arc's errors in the user's language: English under an English locale and under C,
# Japanese under a Japanese one; the component's messages in Japanese where the catalogue has
# no language of the user's, its own in English.
set -u
arc=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
expect() {  # LOCALE WHAT EXPECTED-TEXT ARGUMENTS...
  local locale=$1 what=$2 expected=$3
  shift 3
  local said
  said=$(env -u LC_ALL -u LC_MESSAGES LANG="$locale" "$arc" "$@" 2>&1 >/dev/null)
  if [[ $said != *"$expected"* ]]; then
    echo "under $locale, $what: expected '$expected', got: $said"
    status=1
  fi
}
for locale in en_US.UTF-8 C.UTF-8; do
  expect "$locale" "the component's message" "The archive type cannot be told" list "$work/none.qqq"
  expect "$locale" "a usage error" "unknown command 'frob'" frob x
done
expect ja_JP.UTF-8 "the component's message" "書庫の形式を判別できません。" list "$work/none.qqq"
expect ja_JP.UTF-8 "a usage error" "'frob' というコマンドはありません" frob x
expect de_DE.UTF-8 "the component's message" "書庫の形式を判別できません。" list "$work/none.qqq"
expect de_DE.UTF-8 "a usage error" "unknown command 'frob'" frob x
exit $status
