#!/bin/sh
# Installs Lumenvaldora from this unpacked archive for one user, or removes it again:
#
#   ./install.sh [--prefix DIR] [--uninstall]
#
# DIR is ~/.local unless given. The programs go into DIR/bin and everything else under
# DIR/share, as in this folder; the desktop entries are written to name the programs by their
# path there, so that the menu starts them whether or not DIR/bin is on PATH.
set -eu

fail() {
    echo "install.sh: $*" >&2
    exit 1
}
usage() {
    echo "usage: install.sh [--prefix DIR] [--uninstall]" >&2
    exit 2
}

here=$(cd "$(dirname "$0")" && pwd)
prefix=
uninstall=
while [ $# -gt 0 ]; do
    case $1 in
    --prefix) [ $# -ge 2 ] || usage; prefix=$2; shift 2 ;;
    --prefix=*) prefix=${1#--prefix=}; shift ;;
    --uninstall) uninstall=yes; shift ;;
    *) usage ;;
    esac
done
if [ -z "$prefix" ]; then
    [ -n "${HOME:-}" ] || fail "HOME is not set: say where with --prefix DIR"
    prefix=$HOME/.local
fi
case $prefix in
/*) ;;
*) prefix=$PWD/$prefix ;;
esac
prefix=${prefix%/}

# The files this archive installs, relative to its top.
files() {
    (cd "$here" && find bin share -type f | LC_ALL=C sort)
}

# The program's path as a desktop entry's Exec holds it: % doubled, and quoted where the path
# has a character that Exec reserves. What would need escaping twice over is refused.
exec_of() {
    case $1 in
    *[\"\`\$\\]* | *"
"*) fail "cannot name $1 in a desktop entry: choose a folder without quotes, backquotes, dollars, backslashes or line breaks" ;;
    esac
    e=$(printf '%s' "$1" | sed 's/%/%%/g')
    case $e in
    *[[:space:]\'\<\>~\|\&\;\*\?\#\(\)]*) e="\"$e\"" ;;
    esac
    printf '%s' "$e"
}

# For a sed replacement: & and the | delimiter stand for themselves.
sed_text() {
    printf '%s' "$1" | sed 's/[&|]/\\&/g'
}

# An entry from this folder with Exec and TryExec naming the program installed under DIR.
write_entry() {
    exe=$(sed -n 's/^TryExec=//p' "$here/$1")
    path=$prefix/bin/$exe
    exec=$(exec_of "$path")
    sed -e "s|^Exec=.*|Exec=$(sed_text "$exec")|" \
        -e "s|^TryExec=.*|TryExec=$(sed_text "$path")|" "$here/$1" >"$2"
}

install_all() {
    count=0
    for f in $(files); do
        dest=$prefix/$f
        mkdir -p "$(dirname "$dest")" || fail "cannot make the folder for $dest"
        case $f in
        share/applications/*.desktop) write_entry "$f" "$dest" ;;
        *) cp "$here/$f" "$dest" ;;
        esac || fail "cannot write $dest"
        count=$((count + 1))
    done
    echo "installed $count files under $prefix; Lumenvaldora is in the menu under Graphics"
}

# Each file, then each folder above it that is left empty, up to DIR itself.
uninstall_all() {
    count=0
    for f in $(files); do
        dest=$prefix/$f
        [ -e "$dest" ] || continue
        rm -f "$dest" || fail "cannot remove $dest"
        count=$((count + 1))
        dir=$(dirname "$dest")
        while [ "$dir" != "$prefix" ] && rmdir "$dir" 2>/dev/null; do
            dir=$(dirname "$dir")
        done
    done
    echo "removed $count files from $prefix"
}

if [ -n "$uninstall" ]; then
    uninstall_all
else
    # A folder the entries cannot name is refused before anything is copied.
    exec_of "$prefix/bin" >/dev/null
    install_all
fi
