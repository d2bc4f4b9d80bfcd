# The Windows build: static SDL2 for MinGW-w64 from Debian's source package, cross-building
# Pellix with it, and a Wine prefix to run the result in. Sourced after tools/setup.sh.
# Usage: source tools/windows.sh; windows_sdl2; windows_configure build/windows ...; wine_prefix

# What cross-building and running under Wine need on top of the Linux build.
PELLIX_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 zip unzip)

PELLIX_MINGW_TOOLCHAIN="$PWD/packaging/mingw-w64.cmake"
PELLIX_SDL2_ROOT="$PWD/build/sdl2-mingw"      # source, build and install of the static SDL2
PELLIX_SDL2_PREFIX="$PELLIX_SDL2_ROOT/install"

# Fetches SDL2's source from the Debian archive this machine already uses, through a private
# apt configuration (a deb-src twin of the machine's own entries), so that the machine's apt
# setup is left as it is. apt checks the files against the archive's signed index.
windows_sdl2_source() {
    local root=$PELLIX_SDL2_ROOT/apt
    [ -n "$(ls "$PELLIX_SDL2_ROOT"/src/libsdl2_*.orig.tar.* 2>/dev/null)" ] && return 0
    rm -rf "$root" && mkdir -p "$root/sources" "$root/lists/partial" "$root/cache/archives/partial" \
        "$PELLIX_SDL2_ROOT/src"
    # Only the Debian archive's own entries: other archives need not offer sources at all.
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -e "$f" ] || continue
        awk -v RS= -v ORS='\n\n' '/URIs:[^\n]*debian/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" \
            >"$root/sources/$(basename "$f")"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        if [ -e "$f" ]; then
            sed -n '/debian/ s/^deb\s/deb-src /p' "$f" >"$root/sources/$(basename "$f" .list).list"
        fi
    done
    local apt_options=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$root/sources"
        -o Dir::State::Lists="$root/lists" -o Dir::Cache="$root/cache" -o APT::Sandbox::User="$(id -un)"
        -o Debug::NoLocking=1)
    apt-get "${apt_options[@]}" -qq update
    (cd "$PELLIX_SDL2_ROOT/src" && apt-get "${apt_options[@]}" -qq source --download-only libsdl2)
}

# Builds SDL2 from the fetched source as a static library into <root>/install, configured
# with the toolchain file and any further cmake options; shared by every cross build.
# Usage: sdl2_static_build ROOT TOOLCHAIN [CMAKE OPTION...]
sdl2_static_build() {
    local root=$1 toolchain=$2
    shift 2
    windows_sdl2_source
    local tarball
    tarball=$(ls "$PELLIX_SDL2_ROOT"/src/libsdl2_*.orig.tar.* | head -n 1)
    rm -rf "$root/source" "$root/build"
    mkdir -p "$root/source"
    tar -xf "$tarball" -C "$root/source" --strip-components=1
    cmake -S "$root/source" -B "$root/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$root/install" \
        -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF "$@" >/dev/null
    cmake --build "$root/build" -j "$(build_jobs)" >/dev/null
    cmake --install "$root/build" >/dev/null
}

# Builds SDL2 once as a static library for MinGW-w64 into $PELLIX_SDL2_PREFIX; later calls find
# it there and return at once.
windows_sdl2() {
    [ -f "$PELLIX_SDL2_PREFIX/lib/libSDL2.a" ] && return 0
    echo "Building SDL2 for Windows (once, into $PELLIX_SDL2_PREFIX)"
    sdl2_static_build "$PELLIX_SDL2_ROOT" "$PELLIX_MINGW_TOOLCHAIN"
}

# Configures a cross build of Pellix in the given folder, with any further cmake options.
windows_configure() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PELLIX_MINGW_TOOLCHAIN" \
        -DSDL2_DIR="$PELLIX_SDL2_PREFIX/lib/cmake/SDL2" "$@" >/dev/null
}

# The Wine loader for 64-bit programs: Debian keeps it out of the PATH.
PELLIX_WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)

# Makes a fresh Wine prefix in the given folder and exports what runs programs in it. Done
# once per run of the tests or the packaging; without a display, so no dialog can wait on
# anyone, and without the .NET and HTML engines, which nothing here needs. Wine stores a
# Windows file name in the Unix locale's character set: under the C locale a name outside
# ASCII (the code page's é or ☺) cannot be made at all, so Wine runs under C.UTF-8, which
# every Debian system has.
wine_prefix() {
    export WINEPREFIX=$1 WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
    rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX"
    env -u DISPLAY "$PELLIX_WINE" wineboot --init >/dev/null 2>&1
    "$(dirname "$PELLIX_WINE")/wineserver" -w
}

# The project's version, from CMakeLists.txt, where it is written once.
pellix_version() { sed -n 's/^project(pellix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt; }

# Builds the release zip from a Windows build folder into the given output folder and prints
# its path: pellix.exe (stripped), the four pictures, README.txt and LICENSE.txt, in one
# folder named like the zip; the texts with CR LF line ends.
windows_zip() {
    local build=$1 out=$2
    local name="pellix-$(pellix_version)-windows-x86_64"
    local stage="$build/zip/$name"
    rm -rf "$build/zip" && mkdir -p "$stage" "$out"
    x86_64-w64-mingw32-strip -o "$stage/pellix.exe" "$build/run/pellix.exe"
    cp assets/Ball.bmp assets/Menu.bmp assets/Level.bmp assets/GameOver.bmp "$stage/"
    sed "s/@VERSION@/$(pellix_version)/; s/\$/\r/" packaging/windows/README.txt >"$stage/README.txt"
    sed 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
    rm -f "$out/$name.zip"
    # The same bytes from every run: the files in a fixed order, each dated by
    # SOURCE_DATE_EPOCH when it is set (zip stores local times: read in UTC), no extra fields.
    if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
        find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    fi
    (cd "$build/zip" && find "$name" -print | LC_ALL=C sort |
        TZ=UTC zip -q -X -D -@ "$OLDPWD/$out/$name.zip")
    echo "$out/$name.zip"
}
