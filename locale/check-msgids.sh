#!/bin/sh
# Fails when a text the sources pass to the translation functions has no
# translated entry in the English catalogue. Run from anywhere:
#   locale/check-msgids.sh [SOURCE_ROOT]
set -eu
# The msgids are Russian: xgettext needs a UTF-8 locale to read them.
export LC_ALL=C.UTF-8
root=${1:-$(dirname "$0")/..}
po="$root/locale/po/en.po"
pot=$(mktemp --suffix=.pot)
trap 'rm -f "$pot"' EXIT
# Only the driver's own sources carry texts for the user.
find "$root/configurator" "$root/config" "$root/support" "$root/host" "$root/runtime" \
     -name '*.cpp' -o -name '*.h' 2>/dev/null | sort |
    xgettext --from-code=UTF-8 --language=C++ --keyword=Translate --keyword=TranslateUtf8 \
        --keyword=N_ --keyword=TrText --force-po -o "$pot" -f -
# msgcmp counts an entry without translation as missing.
msgcmp "$po" "$pot"
