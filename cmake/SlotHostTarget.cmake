# pendulum-slot-host: the helper process that runs one slot's plugin away from the host. It is built
# next to the plugin binary, where the container looks for it.
#
# It links the plugin's shared code library (PluginPendulum): the framework is compiled once per
# tree, with one configuration, for the plugin, the helper and the tests; the helper takes from the
# library only what it uses (the plugin hosting, the editor windows, the platform layer).
add_executable(pendulum_slot_host
    isolation/helper/SlotHostMain.cpp
    isolation/helper/SlotServer.cpp)

target_link_libraries(pendulum_slot_host PRIVATE PluginPendulum)
target_include_directories(pendulum_slot_host PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}
    $<TARGET_PROPERTY:PluginPendulum,INCLUDE_DIRECTORIES>)
target_compile_definitions(pendulum_slot_host PRIVATE
    $<TARGET_PROPERTY:PluginPendulum,COMPILE_DEFINITIONS>)

set_target_properties(pendulum_slot_host PROPERTIES
    OUTPUT_NAME pendulum-slot-host
    RUNTIME_OUTPUT_DIRECTORY "$<TARGET_FILE_DIR:PluginPendulum_VST>")

# The plugin is of no use without its helper: building one builds both.
add_dependencies(PluginPendulum_VST pendulum_slot_host)

# The VST3 and LV2 bundles carry their own copy of the helper beside the binary inside the bundle
# (Contents/<arch>/ of a VST3 bundle, the top folder of an LV2 bundle), so that a bundle copied
# into a plugin folder on its own is complete. PluginPendulum_<format>_Bundle refreshes the copy
# whenever either the helper or the plugin was rebuilt; it is part of the default build.
foreach(_format VST3 LV2)
    if(TARGET PluginPendulum_${_format})
        add_custom_target(PluginPendulum_${_format}_Bundle ALL
            COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:pendulum_slot_host>"
                    "$<TARGET_FILE_DIR:PluginPendulum_${_format}>"
            VERBATIM)
        add_dependencies(PluginPendulum_${_format}_Bundle pendulum_slot_host PluginPendulum_${_format})
    endif()
endforeach()
