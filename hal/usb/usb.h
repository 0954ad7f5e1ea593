#pragma once
// The USB high-speed controller brought to the state the device's other images expect: its PHY
// clocked from the 16 MHz crystal, its pins and supplies on, the PHY out of reset. No USB device
// stack runs in this image.

#ifdef __cplusplus
extern "C" {
#endif

/// Selects the PHY's clock (HSE) and tells the PHY its frequency, puts PA11/PA12 on alternate
/// function 10, switches on the controller's and the PHY's clocks, declares VDDUSB valid and
/// switches on the PHY's supply and booster, then takes the PHY out of reset with its power-down
/// in suspend enabled. Runs once, after the clock set-up.
void kovi_hal_usb_init(void);

#ifdef __cplusplus
}
#endif
