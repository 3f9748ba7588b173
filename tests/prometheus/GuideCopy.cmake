# Whether the bench guide (GUIDE) holds FILE whole, as a ```yaml block of its own:
#   cmake -DGUIDE=docs/bench-guide.md -DFILE=docs/prometheus/prometheus.yml -P GuideCopy.cmake
file(READ "${GUIDE}" guide)
file(READ "${FILE}" text)
get_filename_component(name "${FILE}" NAME)
string(FIND "${guide}" "```yaml\n${text}```\n" at)
if(at EQUAL -1)
    message(FATAL_ERROR "${GUIDE} has no copy of ${FILE} as it is: a ```yaml block, the file's "
                        "text whole. Copy the file into the guide again (or the guide's into ${name}).")
endif()
message(STATUS "${GUIDE} holds ${name} as it is")
