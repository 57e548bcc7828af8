# Which folders of src/ may include which: analysis/ and render/ are plain
# C++ (no Qt, no audio, platform or shell header; render/ may use analysis/),
# audio/ knows nothing of the window, and video/ (a file's picture made into
# a video, for the tool and the window) none of the window or the live sound.
# Run as: cmake -DSRC=<src> -P this.
set(rules
  "analysis|<Q|\"(render|audio|platform|shell)/"
  "render|<Q|\"(audio|platform|shell)/"
  "audio|\"shell/|\"render/|\"analysis/"
  "platform|\"(audio|shell|render|analysis)/"
  "media|<Q|\"(audio|platform|shell|render|analysis)/"
  "video|<QtWidgets|<QWidget|<QApplication|\"(audio|shell)/")
set(broken "")
foreach(rule IN LISTS rules)
  string(REPLACE "|" ";" fields "${rule}")
  list(GET fields 0 folder)
  list(SUBLIST fields 1 -1 banned)
  list(JOIN banned "|" pattern)
  file(GLOB_RECURSE files "${SRC}/${folder}/*.h" "${SRC}/${folder}/*.cpp")
  foreach(f IN LISTS files)
    file(STRINGS "${f}" includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS includes)
      if(line MATCHES "#[ \t]*include[ \t]*(${pattern})")
        file(RELATIVE_PATH rel "${SRC}" "${f}")
        string(APPEND broken "  ${rel}: ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(broken)
  message(FATAL_ERROR "includes across the layers:\n${broken}")
endif()
message(STATUS "layering: every include points the allowed way")
