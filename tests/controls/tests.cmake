# giflib writes the animated GIFs that the control plays.
target_link_libraries(${lib}_tests PRIVATE gif)
