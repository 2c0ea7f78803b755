# giflib is the reference decoder and encoder of the GIF cross-checks.
target_link_libraries(${lib}_tests PRIVATE gif)
# libtiff is the reference decoder the TIFF tests compare against.
target_link_libraries(${lib}_tests PRIVATE tiff)
