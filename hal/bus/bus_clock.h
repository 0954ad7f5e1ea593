#pragma once
// Peripheral clock gating: switching a peripheral's bus clock on and off and holding it in or
// releasing it from reset, by name.

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Every gateable peripheral, by bus. Each group starts with a marker that stands for no
/// peripheral (its enable bit is 0). The internal SRAMs and the data caches in front of them
/// are not listed: they stay clocked from reset, and gating the memory the image runs from
/// would stop it.
typedef enum {
    KoviHalBusAHB1_GRP1 = 0,
    KoviHalBusGPDMA1,
    KoviHalBusCORDIC,
    KoviHalBusFMAC,
    KoviHalBusMDF1,
    KoviHalBusFLASH,
    KoviHalBusCRC,
    KoviHalBusTSC,
    KoviHalBusRAMCFG,
    KoviHalBusDMA2D,
    KoviHalBusGFXMMU,
    KoviHalBusGPU2D,
    KoviHalBusGTZC1,
    KoviHalBusBKPSRAM,

    KoviHalBusAHB2_GRP1,
    KoviHalBusGPIOA,
    KoviHalBusGPIOB,
    KoviHalBusGPIOC,
    KoviHalBusGPIOD,
    KoviHalBusGPIOE,
    KoviHalBusGPIOF,
    KoviHalBusGPIOG,
    KoviHalBusGPIOH,
    KoviHalBusGPIOI,
    KoviHalBusGPIOJ,
    KoviHalBusADC12,
    KoviHalBusDCMI_PSSI,
    KoviHalBusOTG_HS,
    KoviHalBusUSBPHY,
    KoviHalBusAES,
    KoviHalBusHASH,
    KoviHalBusRNG,
    KoviHalBusPKA,
    KoviHalBusSAES,
    KoviHalBusOCTOSPIM,
    KoviHalBusOTFDEC1,
    KoviHalBusOTFDEC2,
    KoviHalBusSDMMC1,
    KoviHalBusSDMMC2,

    KoviHalBusAHB2_GRP2,
    KoviHalBusFMC,
    KoviHalBusOCTOSPI1,
    KoviHalBusOCTOSPI2,
    KoviHalBusHSPI1,

    KoviHalBusAHB3_GRP1,
    KoviHalBusLPGPIO1,
    KoviHalBusPWR,
    KoviHalBusADC4,
    KoviHalBusDAC1,
    KoviHalBusLPDMA1,
    KoviHalBusADF1,
    KoviHalBusGTZC2,

    KoviHalBusAPB1_GRP1,
    KoviHalBusTIM2,
    KoviHalBusTIM3,
    KoviHalBusTIM4,
    KoviHalBusTIM5,
    KoviHalBusTIM6,
    KoviHalBusTIM7,
    KoviHalBusWWDG,
    KoviHalBusSPI2,
    KoviHalBusUSART2,
    KoviHalBusUSART3,
    KoviHalBusUART4,
    KoviHalBusUART5,
    KoviHalBusI2C1,
    KoviHalBusI2C2,
    KoviHalBusCRS,
    KoviHalBusUSART6,

    KoviHalBusAPB1_GRP2,
    KoviHalBusI2C4,
    KoviHalBusLPTIM2,
    KoviHalBusI2C5,
    KoviHalBusI2C6,
    KoviHalBusFDCAN1,
    KoviHalBusUCPD1,

    KoviHalBusAPB2,
    KoviHalBusTIM1,
    KoviHalBusSPI1,
    KoviHalBusTIM8,
    KoviHalBusUSART1,
    KoviHalBusTIM15,
    KoviHalBusTIM16,
    KoviHalBusTIM17,
    KoviHalBusSAI1,
    KoviHalBusSAI2,
    KoviHalBusLTDC,
    KoviHalBusDSI,

    KoviHalBusAPB3,
    KoviHalBusSYSCFG,
    KoviHalBusSPI3,
    KoviHalBusLPUART1,
    KoviHalBusI2C3,
    KoviHalBusLPTIM1,
    KoviHalBusLPTIM3,
    KoviHalBusLPTIM4,
    KoviHalBusOPAMP,
    KoviHalBusCOMP,
    KoviHalBusVREF,
    KoviHalBusRTCAPB,

    KoviHalBusMAX,
} KoviHalBus;

/// Puts every APB peripheral into reset and switches every APB clock off; AHB peripherals are
/// left as they are.
void kovi_hal_bus_init_early(void);
/// Undoes nothing the system relies on; the clocks stay as they are.
void kovi_hal_bus_deinit_early(void);

/// Switches the clock of `bus` on, reads it back and releases the reset. A group marker does
/// nothing. An APB peripheral must be off and held in reset (enabling twice stops the system).
void kovi_hal_bus_enable(KoviHalBus bus);
/// Pulses the reset of `bus`. An APB peripheral must be on and out of reset.
void kovi_hal_bus_reset(KoviHalBus bus);
/// Puts `bus` into reset and switches its clock off. An APB peripheral must be on and out of
/// reset.
void kovi_hal_bus_disable(KoviHalBus bus);
/// Whether the clock of `bus` is on (false for a group marker).
bool kovi_hal_bus_is_enabled(KoviHalBus bus);

#ifdef __cplusplus
}
#endif
