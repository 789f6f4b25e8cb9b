# Puts the program's data files into the program folder DESTINATION: the help pages on every
# build; the files a user changes (presets and default settings) only when they are missing, so
# that a rebuild keeps what the user saved in a build folder.
file(COPY ${SOURCE}/Help DESTINATION ${DESTINATION})
file(MAKE_DIRECTORY ${DESTINATION}/skins ${DESTINATION}/Project)
foreach(userFile Equalizer.dat Equalizer.cob Project/Default.prj)
    if(NOT EXISTS ${DESTINATION}/${userFile})
        get_filename_component(folder ${DESTINATION}/${userFile} DIRECTORY)
        file(COPY ${SOURCE}/${userFile} DESTINATION ${folder})
    endif()
endforeach()
