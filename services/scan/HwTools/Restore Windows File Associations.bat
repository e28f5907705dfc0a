#!/bin/sh
# Restores the file associations malware commonly changes, in the machine's registry,
# through the import tool beside the programs.
here=$(dirname "$0")
exec "$here/../hwregimport" /s "$here/Restore Windows File Associations.reg"
