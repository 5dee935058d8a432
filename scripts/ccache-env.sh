# Sourced by the build scripts: how the compiler cache is used.
#   - Paths inside the checkout hash as relative ones, so another clone of the project (CI's)
#     reuses what this one compiled.
#   - The framework's core stamps its build date and time (__DATE__, __TIME__) into one of its
#     sources; without "time_macros" ccache would compile that source afresh in every build of
#     every tree. The stamp is then the one of the cached compile, which nothing here reads.
#   - A cache large enough for every tree of the test command (Debug, ASan, TSan, Release, fuzz,
#     MinGW).
# The caller sets $root to the checkout.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros,include_file_mtime,include_file_ctime}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
