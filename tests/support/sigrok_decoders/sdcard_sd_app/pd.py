from sdcard_sd.pd import Decoder as SdModeDecoder


class Decoder(SdModeDecoder):
    id = 'sdcard_sd_app'
    name = 'SD card (SD mode), CMD55 twice'
    longname = 'Secure Digital card (SD mode), CMD55 twice in a row'
    desc = 'SD mode commands and responses; a CMD55 after a CMD55 is read as a CMD55.'

    # A CMD55 while an application command is announced announces one again.
    def handle_acmd55(self):
        self.handle_cmd55()
