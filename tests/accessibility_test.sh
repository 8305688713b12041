#!/usr/bin/env bash
# The window on the accessibility bus, in a private D-Bus session of its own.
#   accessibility_test.sh BIN_DIR E2E_KEY_FILE SOURCE_DIR
set -euo pipefail
exec "$3/tests/support/private-bus" /usr/bin/python3 "$3/tests/accessibility_test.py" "$1" "$2"
