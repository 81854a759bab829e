#!/bin/sh
# The built manual pages, read by man as lintian reads them: any warning
# (a roff mistake, a line that cannot be set) is a fault.
#   check_man_pages.sh build/packaging/man/man1/*.1
status=0
for page; do
    said=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    if [ -n "$said" ]; then
        echo "$page:"
        echo "$said"
        status=1
    fi
    grep -q '^\.SH NAME' "$page" || { echo "$page: no NAME section"; status=1; }
done
[ "$status" -eq 0 ] && echo "checked: $*"
exit "$status"
