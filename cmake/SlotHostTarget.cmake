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
