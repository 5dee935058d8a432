# `cmake --install <build>` puts the plugin and its helper process (pendulum-slot-host, which runs
# slots in processes of their own and is looked for next to the plugin), and nothing else, where
# DAWs look for VST 2 plugins, and on Linux the VST3 and LV2 bundles where DAWs look for those.
#
# Linux
#   cmake --install build                      ~/.vst/PluginPendulum.so and ~/.lxvst/PluginPendulum.so
#                                              (the home of whoever runs the install), each with
#                                              pendulum-slot-host beside it; the bundles
#                                              ~/.vst3/PluginPendulum.vst3 and
#                                              ~/.lv2/PluginPendulum.lv2, each with its helper
#   cmake --install build --prefix /usr/local  /usr/local/lib/vst and /usr/local/lib/lxvst,
#                                              /usr/local/lib/vst3 and /usr/local/lib/lv2
# Windows (there is no single convention: the user names the VST folder the DAW scans)
#   cmake --install build-win --prefix "C:/Program Files/VSTPlugins"
#                                              C:/Program Files/VSTPlugins/PluginPendulum.dll and
#                                              pendulum-slot-host.exe; the VST3 bundle, with its
#                                              helper, into %COMMONPROGRAMFILES%/VST3 (the folder
#                                              every VST3 host scans) when that variable is set,
#                                              that is when installing on Windows
#
# DESTDIR is honoured as usual. The component is "plugin".

set(_pendulum_plugin_file "$<TARGET_FILE:PluginPendulum_VST>")
set(_pendulum_helper_file "$<TARGET_FILE:pendulum_slot_host>")

# Whether the user named a prefix when configuring: the prefix CMake picks by itself is recorded
# once (CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT is set at the first configure only; a tree
# configured before these rules existed still holds CMake's own default). On Linux that default
# becomes the home folder; an install to the recorded prefix means "no folder named".
if(NOT DEFINED _PENDULUM_DEFAULT_INSTALL_PREFIX)
    if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT
       OR CMAKE_INSTALL_PREFIX MATCHES "^(/usr/local|C:/Program Files( \\(x86\\))?/${PROJECT_NAME})$")
        if(NOT WIN32 AND DEFINED ENV{HOME})
            set(CMAKE_INSTALL_PREFIX "$ENV{HOME}" CACHE PATH
                "Install prefix: a home folder gets .vst and .lxvst, any other prefix lib/vst and lib/lxvst" FORCE)
        endif()
        set(_PENDULUM_DEFAULT_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}" CACHE INTERNAL "")
    else()
        set(_PENDULUM_DEFAULT_INSTALL_PREFIX "" CACHE INTERNAL "")
    endif()
endif()

if(WIN32)
    # An install without a named folder would go to CMake's own default (/usr/local in a cross
    # build, a Program Files folder named after the project on Windows), which no DAW scans:
    # refuse it.
    set(_pendulum_vst3_bundle "")
    if(TARGET PluginPendulum_VST3)
        get_target_property(_pendulum_vst3_binary_dir PluginPendulum_VST3 LIBRARY_OUTPUT_DIRECTORY)
        string(REGEX REPLACE "/Contents/[^/]+$" "" _pendulum_vst3_bundle "${_pendulum_vst3_binary_dir}")
    endif()
    install(CODE "
        set(_pendulum_plugin \"${_pendulum_plugin_file}\")
        set(_pendulum_helper \"${_pendulum_helper_file}\")
        set(_pendulum_vst3_bundle \"${_pendulum_vst3_bundle}\")
        set(_pendulum_default_prefix \"${_PENDULUM_DEFAULT_INSTALL_PREFIX}\")"
        COMPONENT plugin)
    install(CODE [[
        if(CMAKE_INSTALL_PREFIX STREQUAL _pendulum_default_prefix)
            message(FATAL_ERROR "Name the VST folder your DAW scans, for example:\n"
                "  cmake --install <build> --prefix \"C:/Program Files/VSTPlugins\"")
        endif()
        file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}" TYPE MODULE FILES "${_pendulum_plugin}")
        file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}" TYPE PROGRAM FILES "${_pendulum_helper}")
        # The VST3 bundle goes whole into the common VST3 folder, which is the same for every
        # host; a cross install on Linux has no such folder and leaves the bundle out.
        if(NOT "$ENV{CommonProgramFiles}" STREQUAL "" AND EXISTS "${_pendulum_vst3_bundle}")
            file(TO_CMAKE_PATH "$ENV{CommonProgramFiles}/VST3" _pendulum_vst3_dir)
            file(INSTALL DESTINATION "${_pendulum_vst3_dir}" TYPE DIRECTORY FILES "${_pendulum_vst3_bundle}")
        endif()
    ]] COMPONENT plugin)
else()
    # The default prefix stands for the home folder of whoever installs, read when installing
    # (configure and install may run with different HOMEs, e.g. a build shared by users).
    # The VST3 and LV2 bundles go whole, each with its copy of the helper inside.
    get_target_property(_pendulum_vst3_binary_dir PluginPendulum_VST3 LIBRARY_OUTPUT_DIRECTORY)
    string(REGEX REPLACE "/Contents/[^/]+$" "" _pendulum_vst3_bundle "${_pendulum_vst3_binary_dir}")
    install(CODE "
        set(_pendulum_plugin \"${_pendulum_plugin_file}\")
        set(_pendulum_helper \"${_pendulum_helper_file}\")
        set(_pendulum_vst3_bundle \"${_pendulum_vst3_bundle}\")
        set(_pendulum_lv2_bundle \"$<TARGET_FILE_DIR:PluginPendulum_LV2>\")
        set(_pendulum_default_prefix \"${_PENDULUM_DEFAULT_INSTALL_PREFIX}\")"
        COMPONENT plugin)
    install(CODE [[
        if(CMAKE_INSTALL_PREFIX STREQUAL _pendulum_default_prefix OR CMAKE_INSTALL_PREFIX STREQUAL "$ENV{HOME}")
            if("$ENV{HOME}" STREQUAL "")
                message(FATAL_ERROR "HOME is not set: give a prefix (cmake --install <build> --prefix <dir>)")
            endif()
            set(_pendulum_dirs "$ENV{HOME}/.vst" "$ENV{HOME}/.lxvst")
            set(_pendulum_vst3_dir "$ENV{HOME}/.vst3")
            set(_pendulum_lv2_dir "$ENV{HOME}/.lv2")
        else()
            set(_pendulum_dirs "${CMAKE_INSTALL_PREFIX}/lib/vst" "${CMAKE_INSTALL_PREFIX}/lib/lxvst")
            set(_pendulum_vst3_dir "${CMAKE_INSTALL_PREFIX}/lib/vst3")
            set(_pendulum_lv2_dir "${CMAKE_INSTALL_PREFIX}/lib/lv2")
        endif()
        foreach(_pendulum_dir IN LISTS _pendulum_dirs)
            file(INSTALL DESTINATION "${_pendulum_dir}" TYPE MODULE FILES "${_pendulum_plugin}")
            file(INSTALL DESTINATION "${_pendulum_dir}" TYPE PROGRAM FILES "${_pendulum_helper}")
        endforeach()
        # The bundles where they were built (the default build makes them; one of the VST 2
        # target alone does not).
        if(EXISTS "${_pendulum_vst3_bundle}")
            file(INSTALL DESTINATION "${_pendulum_vst3_dir}" TYPE DIRECTORY FILES "${_pendulum_vst3_bundle}"
                 USE_SOURCE_PERMISSIONS)
        endif()
        if(EXISTS "${_pendulum_lv2_bundle}/manifest.ttl")
            file(INSTALL DESTINATION "${_pendulum_lv2_dir}" TYPE DIRECTORY FILES "${_pendulum_lv2_bundle}"
                 USE_SOURCE_PERMISSIONS)
        endif()
    ]] COMPONENT plugin)
endif()
