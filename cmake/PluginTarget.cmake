# The container plugin: one shared code library (PluginPendulum) that the format targets and the
# tests link, and one target per plugin format:
#   PluginPendulum_VST   PluginPendulum.so / PluginPendulum.dll (VST 2)
#   PluginPendulum_VST3  the bundle PluginPendulum.vst3 (Linux, and Windows unless
#                        PENDULUM_WINDOWS_VST3 is off)
#   PluginPendulum_LV2   the bundle PluginPendulum.lv2 (Linux only: its Turtle files are written
#                        by loading the built plugin on the build machine)
# Identities, fixed for good (hosts keep them in their projects):
#   VST3 class ID  ABCDEF01-9182FAEB-50646C6D-506E646D (the framework derives it from the
#                  manufacturer code Pdlm and the plugin code Pndm; neither code may change)
#   LV2 URI        https://pluginpendulum.example/lv2/synth
# The MinGW-w64 build makes the VST3 bundle as well (PluginPendulum.vst3/Contents/x86_64-win/
# PluginPendulum.vst3, the helper beside it); PENDULUM_WINDOWS_VST3=OFF leaves it out.
option(PENDULUM_WINDOWS_VST3 "Build the VST3 plugin in the MinGW-w64 build as well" ON)
set(PENDULUM_PLUGIN_FORMATS VST)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list(APPEND PENDULUM_PLUGIN_FORMATS VST3 LV2)
elseif(WIN32 AND PENDULUM_WINDOWS_VST3)
    list(APPEND PENDULUM_PLUGIN_FORMATS VST3)
endif()
set(PENDULUM_LV2_URI "https://pluginpendulum.example/lv2/synth")

juce_add_plugin(PluginPendulum
    PRODUCT_NAME "PluginPendulum"
    PLUGIN_NAME "PluginPendulum(Synth)"
    DESCRIPTION "PluginPendulum"
    COMPANY_NAME "https://pluginpendulum.example"
    COMPANY_WEBSITE "https://pluginpendulum.example"
    VERSION ${PROJECT_VERSION}
    PLUGIN_MANUFACTURER_CODE Pdlm
    PLUGIN_CODE Pndm
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST2_CATEGORY kPlugCategSynth
    VST3_CATEGORIES Instrument Synth
    LV2URI ${PENDULUM_LV2_URI}
    COPY_PLUGIN_AFTER_BUILD FALSE
    FORMATS ${PENDULUM_PLUGIN_FORMATS})

target_compile_definitions(PluginPendulum PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_PLUGINHOST_VST=1
    JUCE_PLUGINHOST_VST3=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    # VST3 parameter IDs are the forwarded parameters' indices 0..1023 (the bypass is 1024), not
    # hashes of their names.
    JUCE_FORCE_USE_LEGACY_PARAM_IDS=1
    # Every source sees the LV2 URI: Debian's framework names the plugin by a relative URI (its
    # name) in any source that lacks it, and the LV2 wrapper's own sources are among them.
    "JucePlugin_LV2URI=\"${PENDULUM_LV2_URI}\""
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    VST_LOGGING=0)

target_sources(PluginPendulum PRIVATE
    console/KWDebugConsole.cpp
    console/KWDebugConsoleWindow.cpp
    console/NewComponent.cpp
    console/ConsoleGlobals.cpp
    console/SessionLog.cpp
    container/PluginContainerAudioProcessor.cpp
    container/Slot.cpp
    container/AudioPath.cpp
    container/ProcessGlobals.cpp
    container/VstIdentity.cpp
    container/HostCallGuard.cpp
    container/HostParameterNotice.cpp
    container/PluginContainerLoading.cpp
    container/ContainerSwitching.cpp
    container/ContainerIsolation.cpp
    container/ContainerHealth.cpp
    container/ContainerRecovery.cpp
    container/ContainerSave.cpp
    container/ContainerRestore.cpp
    container/EventWords.cpp
    container/SlotEvents.cpp
    container/MidiStateTracker.cpp
    container/SystemLoadDialogs.cpp
    container/DeferredSlotWork.cpp
    crashwatch/AudioProcessorState.cpp
    crashwatch/CrashLoopGuard.cpp
    crashwatch/CrashWatchDog.cpp
    crashwatch/RenderPace.cpp
    hosting/DirectVst2Processor.cpp
    hosting/GenericAudioPluginLoader.cpp
    hosting/ComboBoxChooseComponent.cpp
    hosting/ModalChoosers.cpp
    hosting/ModalWindowWithComboBoxOptionChooser.cpp
    hosting/LoaderGlobals.cpp
    hosting/MyHostAudioProcessorEditor.cpp
    hosting/HostedEditorWindow.cpp
    hosting/VSTP2PluginLoader.cpp
    hosting/PluginCallTracker.cpp
    isolation/BackgroundPluginStart.cpp
    isolation/IsolatedPluginInstance.cpp
    isolation/IsolatedPluginLoader.cpp
    isolation/SlotConnection.cpp
    isolation/SlotStateChannel.cpp
    isolation/SlotBlockExchange.cpp
    isolation/SnapshotRecord.cpp
    isolation/RealTimeServiceRequest.cpp
    isolation/ThreadPriorityTakeover.cpp
    state/MemoryBlockBase64.cpp
    state/ParameterValueText.cpp
    state/StateDocumentReader.cpp
    state/StateDocumentWriter.cpp
    state/XmlDocumentText.cpp
    ui/AudioPluginInstanceProgramComboBox.cpp
    ui/GUI.cpp
    ui/GUIActions.cpp
    ui/PluginContainerAudioProcessorEditor.cpp)

# What the host's parameters reach in each slot: the maps and the live values.
target_sources(PluginPendulum PRIVATE
    params/LiveParameterRecord.cpp
    params/ParameterMap.cpp
    state/ParameterMapElement.cpp)

target_include_directories(PluginPendulum PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

# The native windows that show hosted plugins' editors: Win32 dialogs, or X11 windows.
if(WIN32)
    target_sources(PluginPendulum PRIVATE platform/windows/EditorWindowWin32.cpp)
else()
    find_package(X11 REQUIRED)
    target_sources(PluginPendulum PRIVATE platform/linux/EditorWindowX11.cpp)
    target_link_libraries(PluginPendulum PRIVATE X11::X11 X11::Xrandr)
endif()

target_link_libraries(PluginPendulum
    PRIVATE
        juce::juce_audio_utils
    PUBLIC
        pendulum_platform
        pendulum_vst2
        juce::juce_recommended_config_flags
        juce::juce_recommended_lto_flags
        # GCC's link-time optimisation on every core (the framework's flag runs it on one): each
        # program that links this library in a Release build does it.
        $<$<AND:$<CONFIG:Release>,$<CXX_COMPILER_ID:GNU>>:-flto=auto>)

# JUCE's own headers trip many GCC 12 warnings; keep our build output readable.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(PluginPendulum PUBLIC -Wno-dangling-pointer)
endif()

# Coverage for the fuzz targets: the container's code and the framework compiled with it.
if(PENDULUM_FUZZ)
    target_compile_options(PluginPendulum PRIVATE -fsanitize=fuzzer-no-link)
endif()

# The wrapper's entry point is renamed so that ours (VstEntryPoint.cpp) can stand in front of it
# and give the host the identity answers the wrapper would get wrong.
set(_wrapper_source ${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST2.cpp)
set(_wrapper_defs VSTPluginMain=juceWrapperVSTPluginMain)
if(WIN32)
    # The wrapper marks its entry dllexport; ours must be the only export of the DLL.
    list(APPEND _wrapper_defs dllexport=used)
endif()
set_source_files_properties(${_wrapper_source} PROPERTIES COMPILE_DEFINITIONS "${_wrapper_defs}")

target_sources(PluginPendulum_VST PRIVATE container/VstEntryPoint.cpp)

# The version the host is told comes from the project's version, like the DLL's version resource.
set_property(SOURCE container/VstIdentity.cpp container/VstEntryPoint.cpp APPEND PROPERTY COMPILE_DEFINITIONS
    PENDULUM_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    PENDULUM_VERSION_MINOR=${PROJECT_VERSION_MINOR}
    PENDULUM_VERSION_PATCH=${PROJECT_VERSION_PATCH})
set_target_properties(PluginPendulum_VST PROPERTIES PREFIX "")

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # Export VSTPluginMain and nothing else (the wrapper's legacy "main" alias would bypass
    # our entry point).
    target_link_options(PluginPendulum_VST PRIVATE
        "-Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/container/exports.map")
    # The VST3 and LV2 binaries export their formats' entry points and nothing of ours either.
    target_link_options(PluginPendulum_VST3 PRIVATE
        "-Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/container/exports-vst3.map")
    target_link_options(PluginPendulum_LV2 PRIVATE
        "-Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/container/exports-lv2.map")
endif()
