#!/bin/sh
# Mounts or unmounts a small disk for a Windows test under Wine, which can start this Linux
# program but not wait for it: the outcome is written to RESULT, whole, once done.
#   wine_small_disk.sh mount DIRECTORY BYTES FILE_ENTRIES RESULT
#   wine_small_disk.sh umount DIRECTORY RESULT
set -u
case $1 in
mount)
    options="size=$3,mode=0755"
    [ "$4" -gt 0 ] && options="$options,nr_inodes=$4"
    if output=$(mount -t tmpfs -o "$options" -o nosuid,nodev tmpfs "$2" 2>&1); then
        message=ok
    else
        message="mounting a tmpfs failed: $output"
    fi
    result=$5 ;;
umount)
    if output=$(umount -l "$2" 2>&1); then message=ok; else message="unmounting failed: $output"; fi
    result=$3 ;;
*)
    exit 2 ;;
esac
printf '%s\n' "$message" > "$result.part" && mv "$result.part" "$result"
