# The team's signing key. Its private half signs the programs at build time and stays outside the
# repository; its public half is built into every program that checks a peer's signature.
#
# CORVANE_SIGNING_KEY names an Ed25519 private key in PEM (`openssl genpkey -algorithm ed25519`).
# Left empty, the build makes a throwaway key of its own in the build tree, so developer builds and
# tests sign and check with a key nobody else holds.

find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_program(CORVANE_OPENSSL_PROGRAM openssl REQUIRED)

set(CORVANE_SIGNING_KEY "" CACHE FILEPATH
    "Ed25519 private key (PEM) that signs the programs; empty: a throwaway key made in the build tree")

set(corvane_signing_dir ${PROJECT_BINARY_DIR}/signing)
file(MAKE_DIRECTORY ${corvane_signing_dir})
if(CORVANE_SIGNING_KEY)
  set(CORVANE_SIGNING_KEY_FILE ${CORVANE_SIGNING_KEY})
else()
  set(CORVANE_SIGNING_KEY_FILE ${corvane_signing_dir}/throwaway-signing-key.pem)
  if(NOT EXISTS ${CORVANE_SIGNING_KEY_FILE})
    execute_process(
      COMMAND ${CORVANE_OPENSSL_PROGRAM} genpkey -algorithm ed25519 -out ${CORVANE_SIGNING_KEY_FILE}
      RESULT_VARIABLE made OUTPUT_QUIET ERROR_QUIET)
    if(NOT made EQUAL 0)
      message(FATAL_ERROR "Could not make a throwaway signing key in ${corvane_signing_dir}")
    endif()
  endif()
endif()

# The public half as raw bytes: the DER form of an Ed25519 public key is a fixed 12-byte prefix
# followed by the 32 key bytes.
execute_process(
  COMMAND ${CORVANE_OPENSSL_PROGRAM} pkey -in ${CORVANE_SIGNING_KEY_FILE} -pubout -outform DER
          -out ${corvane_signing_dir}/public-key.der
  RESULT_VARIABLE read_key OUTPUT_QUIET ERROR_QUIET)
if(read_key EQUAL 0)
  file(READ ${corvane_signing_dir}/public-key.der corvane_public_der HEX)
endif()
string(LENGTH "${corvane_public_der}" corvane_public_der_length)
if(NOT read_key EQUAL 0 OR NOT corvane_public_der MATCHES "^302a300506032b6570032100"
   OR NOT corvane_public_der_length EQUAL 88)
  message(FATAL_ERROR "${CORVANE_SIGNING_KEY_FILE} is not an Ed25519 private key in PEM")
endif()
string(SUBSTRING "${corvane_public_der}" 24 64 corvane_public_hex)
string(REGEX REPLACE "(..)" "std::byte{0x\\1}, " CORVANE_SIGNING_PUBLIC_KEY_BYTES "${corvane_public_hex}")
# A changed key file reconfigures, which rewrites the built-in key.
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CORVANE_SIGNING_KEY_FILE})
set(CORVANE_BUILT_IN_KEY_SOURCE ${corvane_signing_dir}/BuiltInPublicKey.cpp)
configure_file(${PROJECT_SOURCE_DIR}/Sources/Platform/CodeSigning/BuiltInPublicKey.cpp.in
               ${CORVANE_BUILT_IN_KEY_SOURCE} @ONLY)

# corvane_stamp(TARGET IDENTIFIER id [TEAM team]): signs the target's program with the build's key
# after every link, and relinks it when the key changes.
function(corvane_stamp target)
  cmake_parse_arguments(ARG "" "IDENTIFIER;TEAM" "" ${ARGN})
  set(team)
  if(ARG_TEAM)
    set(team --team ${ARG_TEAM})
  endif()
  add_dependencies(${target} corvane-codesign)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:corvane-codesign> --key ${CORVANE_SIGNING_KEY_FILE} --identifier ${ARG_IDENTIFIER}
            ${team} $<TARGET_FILE:${target}>
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CORVANE_SIGNING_KEY_FILE})
endfunction()

# corvane_uses_signing_key(TARGET): a test or tool that stamps programs itself, with the build's key.
function(corvane_uses_signing_key target)
  target_compile_definitions(${target} PRIVATE CORVANE_SIGNING_KEY_FILE="${CORVANE_SIGNING_KEY_FILE}")
endfunction()
