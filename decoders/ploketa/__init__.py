##
## Ploketa's board: eight diodes behind a 74HC595 and eight switches behind a
## 74HC165, on a PC parallel port.
##

'''
The board that Ploketa drives on a parallel port: a 74HC595 for eight
diodes and a 74HC165 for eight switches.

Channels, as the program names the lines in its traces:
 - latch (d0_latch, DB-25 pin 2): the 74HC595's RCLK
 - serial_data (d1_serial_data, pin 3): the 74HC595's SER
 - shift_clock_load (d2_shift_clock_load, pin 4): the 74HC595's SRCLK and
   the 74HC165's SH/LD
 - clock (d3_clock, pin 5): the 74HC165's CLK
 - clock_inhibit (d4_clock_inhibit, pin 6): the 74HC165's CLK INH
 - serial_out (s4_select_serial_out, pin 13, Select): the 74HC165's QH

Each bit shifted into the 74HC595 is shown with the diode it lands on
("1→D3", "0→lost" where a later bit pushed it out before the latch), each
latch with the byte latched, D8 first, and the diodes it lights ("latch
10000101 D8 D3 D1"). A reading shows its load, each switch with the level
of Select ("P8=1") and the byte read, P8 first ("read 10000001 P8 P1").
A switch's level is taken from Select just before the clock moves the next
stage out, which is where the program reads it. Places where one transfer
runs inside another are marked, and so are pulses shorter than the waits
the transfers keep: 100 ms of latch, 3 ms of shift clock (high and low),
10 ms of clock high and 10 ms of load, less one millisecond that a wait
counted on a millisecond tick counter may fall short by.
'''

from .pd import Decoder
