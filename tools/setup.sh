# Shared by ./play, ./test and ./benchmark: installs the Debian packages that are missing.
# Usage: source tools/setup.sh; need_packages pkg...
need_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            printf '%s\n' "These Debian packages are missing: ${missing[*]}" \
                "Install them as root (su -), then run this again:" \
                "  apt-get install --no-install-recommends ${missing[*]}" >&2
            exit 1
        fi
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    # Through env: sudo clears the caller's environment, and apt must not stop to ask.
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What building the game needs: the compiler and build tools, SDL and Xlib for the window (the
# build asks pkg-config for sdl2 and x11).
PELLIX_BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libsdl2-dev libx11-dev)
# What the tests need on top: GoogleTest for the unit tests, zlib for the tools' PNG writer;
# the X server, XTest, XFixes (the cursor shown), setxkbmap (keyboard layouts) and xrdb (the
# server's resources: a desktop's scale) for the end-to-end tests; a small window manager for
# full screen; clang and its runtimes for the sanitizers and the fuzzers.
PELLIX_TEST_PACKAGES=(googletest libgtest-dev zlib1g-dev xvfb x11-xkb-utils x11-xserver-utils libxtst-dev libxfixes-dev openbox clang libclang-rt-14-dev)
# What building the Debian package needs on top: dpkg-shlibdeps finds its dependencies, among
# the files that file(1) tells are programs.
PELLIX_PACKAGE_PACKAGES=(dpkg-dev file)
# What checking the package needs on top of both: its checkers and a clean Debian root to
# install it into.
PELLIX_PACKAGE_TEST_PACKAGES=(lintian desktop-file-utils appstream debootstrap)

# How many jobs a build or a test run uses: every core, or PELLIX_JOBS when it is set (to share
# the machine with other work).
build_jobs() { echo "${PELLIX_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# Copies the source tree (the current folder) as git sees it (tracked files as they are now,
# and new files not ignored; when the folder is not a git tree's top, as an unpacked tarball,
# even one inside another git tree, all but build/) into an empty folder, for a build that
# must start from the same sources elsewhere. The static SDL2 for Windows is shared as hard
# links: it is built once per machine.
copy_source_tree() {
    local to=$1
    rm -rf "$to" && mkdir -p "$to/build"
    if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
        git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
            [ -e "$f" ] && printf '%s\0' "$f"
        done | xargs -0 cp --parents -t "$to"
    else  # an unpacked tarball: everything but the build folders
        tar -c --exclude=./build --exclude='./build-*' . | tar -x -C "$to"
    fi
    [ -d build/sdl2-mingw ] && cp -al build/sdl2-mingw "$to/build/"
    return 0
}
