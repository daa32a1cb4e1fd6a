# Setup of the tests against the real tools, run by ctest:
#   cmake -DREPOSITORY=… -DMODELS=… -DWHISPER_CLI=… -DLLAMA_COMPLETION=… -P prepare_real_tools.cmake
# Builds the tools when they are missing (a cached run only copies) and writes
# the tiny models into MODELS, once: a stamp of the generator and of this
# script keeps them until either changes.

foreach(required REPOSITORY MODELS WHISPER_CLI LLAMA_COMPLETION)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "prepare_real_tools.cmake needs -D${required}=…")
  endif()
endforeach()

execute_process(
  COMMAND ${REPOSITORY}/scripts/build_app.py --tools-only
  OUTPUT_VARIABLE lines
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "scripts/build_app.py --tools-only failed (${status}).")
endif()
foreach(tool WHISPER_CLI LLAMA_COMPLETION)
  string(REGEX MATCH "${tool}='?([^'\n]*)'?" match "${lines}")
  if(NOT CMAKE_MATCH_1 STREQUAL ${tool})
    message(FATAL_ERROR "The tools cache moved (${tool}=${CMAKE_MATCH_1}, configured with "
                        "${${tool}}): configure the build folder again.")
  endif()
endforeach()

# The scripted models answer these texts, whatever the prompt, under greedy
# decoding. The tests rely on them word for word.
set(reply-marker "Bonjour tout le monde\n<<FIN>>")
# A valid answer citing passage 0, but without the per-call end marker.
set(reply-findings [=[[{"title":"Accueil","observation":"Bonjour","question":"","sources":[0]}]]=])
# The same answer ended by the marker the tests give the analyzer (its
# characters chosen so that the answer cuts into distinct tokens).
set(reply-findings-marked "[{\"title\":\"Accueil\",\"observation\":\"Bonjour\",\"question\":\"\",\"sources\":[0]}]\n[MORVANE_ETUDE_2C4B9F1D]")
set(reply-prose "Je ne sais pas.")
set(reply-think "<think>Je réfléchis.")

set(generator ${REPOSITORY}/tests/tools/make_tiny_models.py)
file(SHA256 ${generator} generator_hash)
file(SHA256 ${CMAKE_CURRENT_LIST_FILE} script_hash)
set(stamp "${generator_hash} ${script_hash}")
if(EXISTS ${MODELS}/stamp)
  file(READ ${MODELS}/stamp previous)
  if(previous STREQUAL stamp)
    return()
  endif()
endif()

file(REMOVE_RECURSE ${MODELS})
function(generate folder)
  execute_process(
    COMMAND ${generator} ${MODELS}/${folder} ${ARGN}
    OUTPUT_QUIET
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "make_tiny_models.py ${MODELS}/${folder} ${ARGN} failed (${status}).")
  endif()
endfunction()

generate(whisper --only whisper)
generate(whisper-control --only whisper --whisper-vocabulary control)
generate(whisper-bytes --only whisper --whisper-vocabulary bytes)
generate(llama --only llama)
foreach(reply reply-marker reply-findings reply-findings-marked reply-prose reply-think)
  generate(${reply} --only llama --llama-reply "${${reply}}")
endforeach()
file(WRITE ${MODELS}/stamp "${stamp}")
