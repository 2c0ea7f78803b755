# giflib writes the animated GIFs that the control plays.
target_link_libraries(${lib}_tests PRIVATE gif)
# The hostile-file tests read each file in a child that sets its own limits.
add_dependencies(${lib}_tests hostile_probe)
target_compile_definitions(${lib}_tests PRIVATE LUMI_HOSTILE_PROBE="$<TARGET_FILE:hostile_probe>")
