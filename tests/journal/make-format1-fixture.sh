#!/usr/bin/env bash
# Makes format1-journal.sqlite: the sample of Format1Sample.h merged by the program as it stood
# at commit eecc8e7, whose journals (format 1) keep the client interface's own type numbers.
# Format1UndoTest.cpp undoes it with the program as it is now. Made once; make it again only
# when the sample changes, with a program of that commit:
#
#   tests/journal/make-format1-fixture.sh OLD_PROGRAM BUILD_DIR
#
# OLD_PROGRAM: remover-fornecedores built from eecc8e7; BUILD_DIR: a build of this tree, for
# format1_sample. Both use the local engine: no server, no password.
set -euo pipefail
old=$(realpath "$1")
build=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 777 "$work"

cmake --build "$build" --target format1_sample >/dev/null
RFD_SCRATCH="$work" "$build/tests/journal/format1_sample" "$work/sample.fdb"
# A PLOVIK.INI beside the old program would add its [REFERENCIAS]: the run is the plain merge.
if [[ -e "$(dirname "$old")/PLOVIK.INI" ]]; then
  echo "$(dirname "$old")/PLOVIK.INI exists; the run must have none" >&2
  exit 1
fi
"$old" --database "$work/sample.fdb" --journal "$work/fusao.sqlite" --quiet >/dev/null
cp "$work/fusao.sqlite" "$here/format1-journal.sqlite"
echo "$here/format1-journal.sqlite"
