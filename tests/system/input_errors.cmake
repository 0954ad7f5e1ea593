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
  "--state|${WORK}/x|--display-capture|${WORK}/shots|--display-frames|often|runner: --display-frames takes every or last, not often"
  "--state|${WORK}/x|--display-frames|every|runner: --display-frames needs --display-capture DIR"
  "--state|${WORK}/x|--display-capture|${WORK}/bad_card.txt/shots|runner: cannot make the folder ${WORK}/bad_card.txt/shots for the pictures: "
  "--state|${WORK}/x|--coprocessor-silent|runner: --coprocessor-silent needs --coprocessor DIR"
  "--state|${WORK}/x|--coprocessor-refuse-packet|2|--coprocessor-silent|runner: --coprocessor-refuse-packet needs --coprocessor DIR"
  "--state|${WORK}/x|--coprocessor-line-fault|flip:3|runner: --coprocessor-line-fault takes drop:N or corrupt:N .*, not flip:3"
  "--state|${WORK}/x|--coprocessor-line-fault|corrupt:0|runner: --coprocessor-line-fault takes .*, not corrupt:0"
  "--state|${WORK}/x|--coprocessor-line-fault|drop:7@fast|runner: --coprocessor-line-fault takes .*, not drop:7@fast"
  "--state|${WORK}/x|--coprocessor-refuse-packet|0|runner: --coprocessor-refuse-packet takes a packet number from 1, not 0"
  "--state|${WORK}/x|--coprocessor-install-time|soon|runner: --coprocessor-install-time takes a number of milliseconds, not soon"
  "--state|${WORK}/x|--coprocessor-min-image|-5|runner: --coprocessor-min-image takes a number of bytes, not -5"
  "--state|${WORK}/x|--coprocessor-text-pause|50:0:Enter|runner: --coprocessor-text-pause takes MS:AT:TEXT .*, not 50:0:Enter"
  "--state|${WORK}/x|--coprocessor-text-pause|50:5:Enter|runner: --coprocessor-text-pause takes MS:AT:TEXT .*, not 50:5:Enter"
  "--state|${WORK}/x|--coprocessor-text-pause|50|runner: --coprocessor-text-pause takes MS:AT:TEXT .*, not 50"
  "--state|${WORK}/x|--usb-pd-source|9V2A,5V3A|runner: --usb-pd-source: a source's first capability is fixed 5 V, not 9V2A"
  "--state|${WORK}/x|--usb-pd-source|5V3A,9.01V2A|runner: --usb-pd-source takes capabilities such as 5V3A .*, not 9.01V2A"
  "--state|${WORK}/x|--usb-pd-source|5V3A,9V2.005A|runner: --usb-pd-source takes capabilities .*, not 9V2.005A"
  "--state|${WORK}/x|--usb-pd-source|5V3A,11-3.3V3A|runner: --usb-pd-source takes capabilities .*, not 11-3.3V3A"
  "--state|${WORK}/x|--usb-pd-source|5V3A,3.3-21V7A|runner: --usb-pd-source takes capabilities .*, not 3.3-21V7A"
  "--state|${WORK}/x|--usb-pd-source|5V3A,9V|runner: --usb-pd-source takes capabilities .*, not 9V"
  "--state|${WORK}/x|--usb-pd-source|5V3A,9V2A,12V2A,15V2A,20V2A,5V1A,9V1A,12V1A|runner: --usb-pd-source takes one to seven capabilities"
  "--state|${WORK}/x|--usb-pd-source|5V3A|--usb-pd-cc|3|runner: --usb-pd-cc takes 1 or 2, not 3"
  "--state|${WORK}/x|--usb-pd-source|5V3A|--usb-pd-rp|2A|runner: --usb-pd-rp takes default, 1.5A or 3A, not 2A"
  "--state|${WORK}/x|--usb-pd-source|5V3A|--usb-pd-revision|1.0|runner: --usb-pd-revision takes 2.0 or 3.0, not 1.0"
  "--state|${WORK}/x|--usb-pd-source|5V3A|--usb-pd-hard-resets|0|runner: --usb-pd-hard-resets takes a count above 0, not 0"
  "--state|${WORK}/x|--usb-pd-silent|runner: --usb-pd-silent needs --usb-pd-source CAPS"
  "--state|${WORK}/x|--usb-pd-cc|2|--usb-pd-no-goodcrc|runner: --usb-pd-cc needs --usb-pd-source CAPS"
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
