# cmake -DDEST=<bin/binaries> -DLOCAL=<packaging/sidecars> -P fill_binaries.cmake
# The helper programs ship beside the executable. A program kept under packaging/sidecars wins;
# otherwise the system's one on PATH is linked. A program found nowhere stays missing and the
# feature that needs it reports so at run time; the build goes on.
set(programs ffmpeg ffprobe yt-dlp whisper-cli reelkite-browser)
file(MAKE_DIRECTORY ${DEST})
foreach(name IN LISTS programs)
  set(found "")
  if(EXISTS ${LOCAL}/${name} AND NOT IS_DIRECTORY ${LOCAL}/${name})
    set(found ${LOCAL}/${name})
  else()
    unset(system_program)
    find_program(system_program NAMES ${name} NO_CACHE)
    if(system_program)
      get_filename_component(real ${system_program} REALPATH)
      get_filename_component(dest_real ${DEST} REALPATH)
      # Never link the folder to itself when bin/binaries is on PATH.
      string(FIND "${real}" "${dest_real}/" inside)
      if(NOT inside EQUAL 0)
        set(found ${real})
      endif()
    endif()
  endif()
  if(found)
    file(CREATE_LINK ${found} ${DEST}/${name} SYMBOLIC)
  elseif(IS_SYMLINK ${DEST}/${name} AND NOT EXISTS ${DEST}/${name})
    file(REMOVE ${DEST}/${name})  # a dangling link left by an earlier build
  endif()
endforeach()
