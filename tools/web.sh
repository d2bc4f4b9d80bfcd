# The browser build: static SDL2 for Emscripten from Debian's source package, cross-building
# Pellix with it into a page. Sourced after tools/setup.sh and tools/windows.sh (whose fetch
# of SDL2's source it shares).
# Usage: source tools/web.sh; web_sdl2; web_configure build/web ...; web_folder build/web out

# What cross-building for the browser and testing it there need on top of the Linux build;
# npm only where the installed Node.js does not bring its own.
PELLIX_WEB_PACKAGES=(emscripten nodejs chromium zip unzip)
command -v npm >/dev/null 2>&1 || PELLIX_WEB_PACKAGES+=(npm)

PELLIX_WEB_SDL2_ROOT="$PWD/build/sdl2-web"      # build and install of the static SDL2
PELLIX_WEB_SDL2_PREFIX="$PELLIX_WEB_SDL2_ROOT/install"

# Emscripten's optimiser runs under the machine's Node and finds its modules only there.
export NODE_PATH=/usr/share/nodejs

# The CMake toolchain file Emscripten ships (the one emcmake passes).
web_toolchain() {
    local root
    root=$(dirname "$(readlink -f "$(command -v emcc)")")
    echo "$root/cmake/Modules/Platform/Emscripten.cmake"
}

# Builds SDL2 once as a static library for Emscripten, with threads, into
# $PELLIX_WEB_SDL2_PREFIX; later calls find it there and return at once. Configuring takes a
# few minutes (each check starts the compiler), so the result is kept.
web_sdl2() {
    [ -f "$PELLIX_WEB_SDL2_PREFIX/lib/libSDL2.a" ] && return 0
    echo "Building SDL2 for the browser (once, into $PELLIX_WEB_SDL2_PREFIX)"
    sdl2_static_build "$PELLIX_WEB_SDL2_ROOT" "$(web_toolchain)" -DSDL_THREADS=ON -DSDL_PTHREADS=ON \
        -DCMAKE_C_FLAGS=-pthread
}

# Configures a cross build of Pellix for the browser in the given folder, with any further
# cmake options. Test binaries run under the machine's Node (emcmake's default would name an
# option Node 20 no longer has).
web_configure() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$(web_toolchain)" \
        -DSDL2_DIR="$PELLIX_WEB_SDL2_PREFIX/lib/cmake/SDL2" \
        "-DCMAKE_CROSSCOMPILING_EMULATOR=$(command -v node);--no-experimental-fetch" "$@" >/dev/null
}

# The files of the page, as the build leaves them in its run folder.
PELLIX_WEB_FILES=(index.html pellix.js pellix.wasm pellix.worker.js pellix.data)

# Copies the page from a web build folder into the output folder, makes a zip of it beside
# the folder and prints the zip's path. The zip holds one folder named like it.
web_folder() {
    local build=$1 out=$2
    local name="pellix-$(pellix_version)-web"
    rm -rf "$out" && mkdir -p "$out/$name"
    local f
    for f in "${PELLIX_WEB_FILES[@]}"; do cp "$build/run/$f" "$out/$name/"; done
    cp LICENSE "$out/$name/LICENSE.txt"
    (cd "$out" && zip -q -X -r "$name.zip" "$name")
    echo "$out/$name.zip"
}
