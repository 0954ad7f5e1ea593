# Each input error of the runner gives one line on standard error naming it and status 2, and
# nothing on the console.
#   cmake -DRUNNER=... -DSD_IMAGE=... -DWORK=dir -P input_errors.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/system_steps.cmake)

system_new_card(${WORK} device)
file(WRITE ${WORK}/bad_card.txt "kind = floppy\n")
file(MAKE_DIRECTORY ${WORK}/empty)
file(WRITE ${WORK}/short_flash/flash.bin "not a flash image")

# "arguments (separated by |)" "the line's text (a regex)"
set(cases
  "--bogus|runner: unknown option --bogus"
  "--time-limit|runner: --time-limit needs a value"
  "--boot-mode|1|runner: --state DIR is required"
  "--state|runner: --state needs a value"
  "--state|${WORK}/x|--boot-mode|7|runner: --boot-mode takes 0 \\(normal\\) or 1 \\(update\\), not 7"
  "--state|${WORK}/x|--debug|maybe|runner: --debug takes on or off, not maybe"
  "--state|${WORK}/x|--time-limit|0|runner: --time-limit takes a number of milliseconds above 0, not 0"
  "--state|${WORK}/x|--pace|fast|runner: --pace takes a speed above 0, not fast"
  "--state|${WORK}/x|--reboots|1|--no-write-back|runner: --reboots boots from the state the last boot wrote back"
  "--state|${WORK}/x|--new-state|runner: --new-state needs --sd IMAGE for the card"
  "--state|${WORK}/x|--coprocessor|${WORK}/none|runner: --coprocessor takes an existing folder for the co-processor's images, not ${WORK}/none"
  "--state|${WORK}/card|--coprocessor|${WORK}/empty|--uart-pty|usart2|runner: usart2 has the co-processor on its lines"
  "--state|${WORK}/missing|runner: cannot read the state in ${WORK}/missing: "
  "--state|${WORK}/short_flash|runner: cannot read the state in ${WORK}/short_flash: "
  "--state|${WORK}/card|--new-state|--sd|${WORK}/none.img|runner: cannot insert the SD card: "
  "--state|${WORK}/card2|--new-state|--sd|${WORK}/sd.img|--card|${WORK}/bad_card.txt|runner: .*bad_card.txt: "
  "--state|${WORK}/x|--sd-remove-at|soon|runner: --sd-remove-at takes a number of milliseconds, not soon"
  "--state|${WORK}/x|--sd-crc-error|-1|runner: --sd-crc-error takes a count of blocks, not -1"
  "--state|${WORK}/x|--sd-data-timeout|runner: --sd-data-timeout needs a value"
  "--state|${WORK}/x|--sd-crc-error|0|--sd-data-timeout|3|runner: --sd-data-timeout: the card takes one data fault"
  "--state|${WORK}/x|--sd-stop-after|many|runner: --sd-stop-after takes a count of transfers, not many"
  "--state|${WORK}/x|--charger-stop-at|0|runner: --charger-stop-at takes a number of milliseconds above 0, not 0"
  "--state|${WORK}/x|--no-charger|--charger-stop-at|5|runner: --charger-stop-at needs a charger: drop --no-charger"
  "--state|${WORK}/x|--wave-signals|sd|runner: --wave-signals needs --wave FILE"
)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(POP_BACK parts expected)
  system_run(${WORK} console status ${parts})
  string(REGEX MATCHALL "\n" lines "${console_error}")
  list(LENGTH lines line_count)
  if(NOT status EQUAL 2 OR NOT line_count EQUAL 1 OR NOT console_error MATCHES "^${expected}"
     OR NOT console STREQUAL "")
    message(FATAL_ERROR "runner ${parts}: status ${status}, standard error:\n${console_error}"
                        "expected status 2 and one line matching: ${expected}")
  endif()
endforeach()
list(LENGTH cases count)
message(STATUS "${count} input errors, each one line and status 2")
