# Precompiled headers: most of a unit's compile time is spent parsing Qt,
# GoogleTest and the standard library, the same few hundred headers for
# every file. Each target parses them once. The lists hold only what a
# layer may use, so a library without Qt Widgets never sees its headers.
option(LUMI_PCH "Precompile the Qt, GoogleTest and standard headers" ON)

set(LUMI_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
  <functional> <map> <memory> <mutex> <set> <stdexcept> <string> <thread> <utility> <vector>)
set(LUMI_PCH_GUI
  <QByteArray> <QCoreApplication> <QDir> <QFile> <QFileInfo> <QImage> <QObject> <QPainter>
  <QPoint> <QRect> <QString> <QStringList> <QTimer>)
set(LUMI_PCH_WIDGETS
  <QAction> <QApplication> <QCheckBox> <QDialog> <QKeyEvent> <QLabel> <QLineEdit> <QMenu>
  <QMouseEvent> <QPointer> <QPushButton> <QScreen> <QStyle> <QWidget>)
set(LUMI_PCH_TEST <gtest/gtest.h>)
set(LUMI_PCH_QTEST <QTest>)

# lumi_pch(target GUI|WIDGETS [TEST] [QTEST]): the first target of each
# set of parts builds the precompiled header; the others reuse it, since
# the compile options are the same everywhere.
function(lumi_pch target)
  if(NOT LUMI_PCH)
    return()
  endif()
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  set(_headers ${LUMI_PCH_STD} ${LUMI_PCH_GUI})
  foreach(_part ${ARGN})
    if(_part STREQUAL "WIDGETS")
      list(APPEND _headers ${LUMI_PCH_WIDGETS})
    elseif(_part STREQUAL "TEST")
      list(APPEND _headers ${LUMI_PCH_TEST})
    elseif(_part STREQUAL "QTEST")
      list(APPEND _headers ${LUMI_PCH_QTEST})
    elseif(NOT _part STREQUAL "GUI")
      message(FATAL_ERROR "lumi_pch: unknown part ${_part}")
    endif()
  endforeach()
  string(REPLACE ";" "_" _set "${ARGN}")
  get_property(_owner GLOBAL PROPERTY LUMI_PCH_OWNER_${_set})
  if(_owner)
    target_precompile_headers(${target} REUSE_FROM ${_owner})
  else()
    target_precompile_headers(${target} PRIVATE ${_headers})
    set_property(GLOBAL PROPERTY LUMI_PCH_OWNER_${_set} ${target})
  endif()
endfunction()
