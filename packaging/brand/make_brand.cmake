# Draws the brand assets into OUT with the system's ffmpeg (see brand.cmake). The mark is a kite:
# a rhombus whose half-width is 3 % and half-height 4.5 % of the frame's shorter side.
find_program(FFMPEG ffmpeg REQUIRED)
file(MAKE_DIRECTORY ${OUT})
function(run_ffmpeg)
  execute_process(COMMAND ${FFMPEG} -y -hide_banner -loglevel error ${ARGN}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ffmpeg failed drawing the brand assets: ${err}")
  endif()
endfunction()

foreach(spec "16x9|1920|1080" "1x1|1080|1080" "9x16|1080|1920")
  string(REPLACE "|" ";" parts "${spec}")
  list(GET parts 0 ratio)
  list(GET parts 1 w)
  list(GET parts 2 h)
  if(w LESS h)
    set(s ${w})
  else()
    set(s ${h})
  endif()
  math(EXPR rx "${s} * 3 / 100")
  math(EXPR ry "${s} * 45 / 1000")
  math(EXPR margin "${s} * 4 / 100")
  math(EXPR cx "${w} - ${margin} - ${rx}")
  math(EXPR cy "${h} - ${margin} - ${ry}")
  set(inside "lte(abs(X-${cx})/${rx}+abs(Y-${cy})/${ry},1)")
  run_ffmpeg(-f lavfi -i "color=c=black@0:s=${w}x${h}:d=1,format=rgba"
             -vf "geq=r=255:g=255:b=255:a='if(${inside},150,0)'"
             -frames:v 1 ${OUT}/watermark-${ratio}.png)

  math(EXPR crx "${s} * 12 / 100")
  math(EXPR cry "${s} * 18 / 100")
  set(card "lte(abs(X-W/2)/${crx}+abs(Y-H/2)/${cry},1)")
  set(still ${OUT}/endcard-${ratio}.still.png)
  run_ffmpeg(-f lavfi -i "color=c=black:s=${w}x${h}:d=1,format=rgb24"
             -vf "geq=r='if(${card},240,20)':g='if(${card},196,32)':b='if(${card},92,44)'"
             -frames:v 1 ${still})
  run_ffmpeg(-loop 1 -framerate 30 -t 2 -i ${still}
             -vf "fade=t=in:st=0:d=0.5,format=yuv420p" -c:v libx264 -pix_fmt yuv420p
             -r 30 -t 2 -movflags +faststart ${OUT}/endcard-${ratio}.mp4)
  file(REMOVE ${still})
endforeach()
