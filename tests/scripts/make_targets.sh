#!/bin/bash
# The Makefile as a new user meets it: `make clean` removes every build
# folder a target configures, and README.md names every target and every
# variable that tunes one.
# Usage: make_targets.sh BUILD_DIR SOURCE_DIR
set -u
source=$(cd "${2:?source dir}" && pwd)
makefile=$source/Makefile
readme=$source/README.md
# A make of its own, not one of the make that runs the tests.
unset MAKEFLAGS MFLAGS MAKELEVEL
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# A variable's value as make sees it.
value() {
    make -s --no-print-directory -C "$source" --eval 'print-value-%: ; @echo $($*)' "print-value-$1"
}

removed=" $(make -n --no-print-directory -C "$source" clean | sed -n 's/^rm -rf //p' | tr '\n' ' ') "
for variable in $(grep -o -- '-B \$([A-Z_]*)' "$makefile" | sed 's/-B \$(\(.*\))/\1/' | sort -u); do
    folder=$(value "$variable")
    [[ "$removed" == *" $folder "* ]] || fail "make clean leaves $folder (\$($variable))"
done

for target in $(sed -n 's/^\.PHONY: *//p' "$makefile"); do
    grep -q "\`make $target\`" "$readme" || fail "README.md does not list \`make $target\`"
done

# Variables read from the command line or the environment: set with ?= or
# read in a recipe with a default; not those the Makefile sets for itself.
own=$(sed -n 's/^\([A-Z_][A-Z_]*\) *[:+]*= .*/\1/p' "$makefile" | grep -vx MAKEFLAGS)
for variable in $( (grep -o '\$([A-Z_][A-Z_]*)' "$makefile" | tr -d '$()'
                    grep -o '\$\${[A-Z_][A-Z_]*:-' "$makefile" | tr -d '${:-') | sort -u); do
    grep -qx "$variable" <<<"$own" && continue
    grep -q "\`$variable" "$readme" || fail "README.md does not name the variable $variable"
done
[ "$failures" = 0 ] || exit 1
echo "clean removes: $removed"
echo "all good"
