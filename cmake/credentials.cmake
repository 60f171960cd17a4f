# The credential set that the library embeds is a build setting: DOV_URUZA_CREDENTIALS names
# a folder holding library.txt (written by tools/make_credentials). The arrays are generated
# into the build tree; no key material lives in the sources.
set(DOV_URUZA_CREDENTIALS "${CMAKE_CURRENT_SOURCE_DIR}/data/credentials/development"
    CACHE PATH "Folder of the credential set embedded into the library")
set(DOV_CREDENTIALS_SOURCE "")
