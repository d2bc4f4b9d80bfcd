# Shared by ./play, ./test and ./bench: installs the Debian packages that are missing.
# Usage: source tools/setup.sh; need_packages pkg...
need_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What building the game needs.
PELLIX_BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libsdl2-dev zlib1g-dev)
# What the tests need on top: unit tests, the X server and input events for the end-to-end
# tests, a small window manager for full screen, clang and its runtimes for sanitizers and fuzzing.
PELLIX_TEST_PACKAGES=(googletest libgtest-dev xvfb xauth libx11-dev libxtst-dev openbox
                      clang libclang-rt-14-dev)

jobs() { nproc 2>/dev/null || echo 2; }
