# Bitmap resources of the controls (logo strip), compiled in by AUTORCC.
target_sources(lumi_controls PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../resources/controls.qrc)
