# The linker of native Linux builds: LLVM's lld where the machine has it. A Debug test program
# with the framework linked in takes GNU ld about three times as long, and the test command links
# a few dozen such programs in each of its trees. PENDULUM_LINKER=default keeps the toolchain's.
# Optimised configurations keep the toolchain's linker: they link GCC's link-time optimisation
# objects (juce_recommended_lto_flags), which lld cannot read.
set(PENDULUM_LINKER "lld" CACHE STRING "Linker of native Linux builds: lld (when available) or default")
if(UNIX AND NOT APPLE AND NOT CMAKE_CROSSCOMPILING AND PENDULUM_LINKER STREQUAL "lld")
    include(CheckLinkerFlag)
    check_linker_flag(CXX "-fuse-ld=lld" PENDULUM_HAS_LLD)
    if(PENDULUM_HAS_LLD)
        add_link_options($<$<NOT:$<CONFIG:Release,RelWithDebInfo,MinSizeRel>>:-fuse-ld=lld>)
    endif()
endif()
