#!/bin/sh
# The appliance's cksum, for a simulated appliance (installed as
# DIR/usr/bin/cksum). The appliance's tool takes "-o 3" for the POSIX CRC,
# which the host's GNU cksum refuses; the POSIX CRC is what the host's cksum
# prints by default, so "-o 3" is dropped and the files handed on one by one.
# Output, as POSIX cksum prints it: "CRC SIZE NAME" per file ("CRC SIZE" for
# the standard input). A directory cannot be read: it is an error, as on the
# appliance (some GNU versions print the CRC of no data for it instead).
host_cksum=/usr/bin/cksum

case "$1" in
-o)
    [ "$2" = 3 ] || { echo "cksum: unsupported algorithm: $2" >&2; exit 1; }
    shift 2
    ;;
-o3)
    shift
    ;;
-o*)
    echo "cksum: unsupported algorithm: ${1#-o}" >&2
    exit 1
    ;;
esac
[ "$1" = "--" ] && shift
[ $# -eq 0 ] && exec "$host_cksum"

status=0
for file in "$@"; do
    if [ -d "$file" ]; then
        echo "cksum: $file: Is a directory" >&2
        status=1
    elif ! "$host_cksum" -- "$file"; then
        status=1
    fi
done
exit $status
