#!/bin/sh
# vorn's folders are layers: each may include its own headers and those of
# the folders below it, never one above, nor the library's files at the top
# but the base every folder uses (the callback table and the log). A quoted
# include is named by its folder ("store/format.h"), so that the line shows
# the direction it goes. Usage: layers_test.sh SRC, SRC being vorn's src/.
set -u
src=${1:?usage: layers_test.sh SRC}

# Each folder and what it may include, lowest first.
allowed() {
    case $1 in
        custody) echo "custody" ;;
        ring) echo "ring custody" ;;
        store) echo "store ring custody" ;;
        home) echo "home store ring custody" ;;
        *) return 1 ;;
    esac
}
# Headers any folder may include by name alone: vorn's services (the callback
# table and the log), the public headers, and the companions' common ones.
base="services.h vorn.h vorn_services.h callback_table.h byte_cursor.h stack_wipe.h"

failures=0
folders=0
refuse() {
    echo "$1: includes \"$2\": $3"
    failures=$((failures + 1))
}

for dir in "$src"/*/; do
    [ -d "$dir" ] || continue
    folder=$(basename "$dir")
    folders=$((folders + 1))
    if ! may=$(allowed "$folder"); then
        echo "$folder/: a folder without a place among the layers"
        failures=$((failures + 1))
        continue
    fi
    for file in "$dir"*; do
        [ -f "$file" ] || continue
        name="$folder/$(basename "$file")"
        for header in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
            case $header in
                */*)
                    target=${header%%/*}
                    case " $may " in
                        *" $target "*) [ -f "$src/$header" ] || refuse "$name" "$header" "no such header" ;;
                        *) refuse "$name" "$header" "$folder/ may include only: $may" ;;
                    esac
                    ;;
                *)
                    case " $base " in
                        *" $header "*) ;;
                        *) refuse "$name" "$header" "a header of the top or of no folder; name it by its folder" ;;
                    esac
                    ;;
            esac
        done
    done
done

if [ "$folders" -eq 0 ]; then
    echo "$src: no folders of concerns"
    exit 1
fi
if [ "$failures" -ne 0 ]; then
    echo "$failures include(s) against vorn's layers"
    exit 1
fi
echo "vorn's layers hold: custody < ring < store < home < the library"
