'''
SD card (SD mode) decoder that also reads a CMD55 sent while a CMD55 has already announced an
application command.

sigrok's sdcard_sd takes every command after CMD55 as an application command and has no
handler for an application command 55, so a host that sends CMD55 twice in a row (a first CMD55
to learn whether the card takes application commands, then the CMD55 + ACMD41 loop) stops the
stock decoder there. This decoder is the stock one with that case handled as a plain CMD55.
'''

from .pd import Decoder
