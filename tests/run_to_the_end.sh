#!/usr/bin/env bash
# Runs one GoogleTest binary for CTest: it passes only when it ends with status 0 and
# GoogleTest ran all of its tests to the end. GoogleTest removes the file named by
# TEST_PREMATURE_EXIT_FILE only when its run is over, so a test that ends the whole process
# (exit, _Exit, program_end), with any status, leaves it behind and fails the binary.
# Usage: run_to_the_end.sh test_binary [arguments...]
set -u
marker=$(mktemp "${TMPDIR:-/tmp}/pellix-run-XXXXXX") || exit 1
trap 'rm -f "$marker"' EXIT
TEST_PREMATURE_EXIT_FILE=$marker "$@"
status=$?
if [ -e "$marker" ]; then
    echo "*** $(basename "$1") ended before GoogleTest's run was over (status $status): a test ended the process" >&2
    exit 1
fi
exit $status
