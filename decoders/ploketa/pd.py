##
## Ploketa's board: eight diodes behind a 74HC595 and eight switches behind a
## 74HC165, on a PC parallel port. The same decoding as the program's logic
## view: the chips' own rules applied to the levels of the lines.
##

import sigrokdecode as srd

LATCH, SER, SHIFT_LOAD, CLK, INH, SELECT = range(6)
LINE_NAMES = ('d0_latch', 'd1_serial_data', 'd2_shift_clock_load', 'd3_clock',
              'd4_clock_inhibit', 's4_select_serial_out')

# The waits the transfers keep, in ms: (high, low) for each line.
WAITS = {LATCH: (100, 0), SHIFT_LOAD: (3, 3), CLK: (10, 0)}
LOAD_MS = 10

A_OUT_BIT, A_LATCH, A_LOAD, A_IN_BIT, A_READ, A_INTERLEAVE, A_SHORT = range(7)


def panel_byte(byte, prefix):
    '''"10000001 D8 D1": bit n - 1 for number n, 8 at the left.'''
    bits = ''.join('1' if byte >> (n - 1) & 1 else '0' for n in range(8, 0, -1))
    names = ' '.join('%s%d' % (prefix, n) for n in range(8, 0, -1) if byte >> (n - 1) & 1)
    return bits + ' ' + (names or 'none')


class Decoder(srd.Decoder):
    api_version = 3
    id = 'ploketa'
    name = 'Ploketa'
    longname = 'Ploketa board (74HC595 diodes, 74HC165 switches)'
    desc = 'Diodes shifted out and latched, switches read, on a parallel port.'
    license = 'gplv2+'
    inputs = ['logic']
    outputs = []
    tags = ['Embedded/industrial']
    channels = (
        {'id': 'latch', 'name': 'd0_latch', 'desc': 'Latch (74HC595 RCLK), data bit 0, pin 2'},
        {'id': 'serial_data', 'name': 'd1_serial_data',
            'desc': 'Serial data (74HC595 SER), data bit 1, pin 3'},
        {'id': 'shift_clock_load', 'name': 'd2_shift_clock_load',
            'desc': 'Shift clock (74HC595 SRCLK) and load (74HC165 SH/LD), data bit 2, pin 4'},
    )
    optional_channels = (
        {'id': 'clock', 'name': 'd3_clock', 'desc': 'Clock (74HC165 CLK), data bit 3, pin 5'},
        {'id': 'clock_inhibit', 'name': 'd4_clock_inhibit',
            'desc': 'Clock inhibit (74HC165 CLK INH), data bit 4, pin 6'},
        {'id': 'serial_out', 'name': 's4_select_serial_out',
            'desc': 'Serial output (74HC165 QH) on Select, status bit 4, pin 13'},
    )
    annotations = (
        ('out-bit', 'Bit shifted to a diode'),
        ('latch', 'Byte latched onto the diodes'),
        ('load', 'Switches loaded'),
        ('in-bit', 'Switch read'),
        ('read', 'Byte read from the switches'),
        ('interleave', 'One transfer inside another'),
        ('short', 'Pulse shorter than its wait'),
    )
    annotation_rows = (
        ('out', '595 out', (A_OUT_BIT, A_LATCH)),
        ('in', '165 in', (A_LOAD, A_IN_BIT, A_READ)),
        ('warnings', 'Warnings', (A_INTERLEAVE, A_SHORT)),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.samplerate = None
        # 74HC595: the shift register, QA first, as records of the bits in it.
        self.stages = [None] * 8
        self.shift = 0
        self.slot_shifts = 0
        # 74HC165, its parallel inputs taken as all 1: the number of 1s left
        # in the stages tells which switch QH shows.
        self.in_stages = 0xFF
        self.reading = False
        self.reads = 0
        self.read_bits = [None] * 8
        self.reading_start = 0
        self.load_start = 0
        self.inh_rose_in_load = False
        self.last_move = 0
        self.last_data_change = 0
        self.data_change_before = 0
        self.edge_at = [None] * 6

    def metadata(self, key, value):
        if key == srd.SRD_CONF_SAMPLERATE:
            self.samplerate = value

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)

    def ann(self, ss, es, cls, text):
        self.put(ss, es, self.out_ann, [cls, [text]])

    def ms(self, samples):
        return samples * 1000.0 / self.samplerate

    # --- Pulses shorter than their wait ----------------------------------

    def check_width(self, line, high, ss, es, need):
        if not self.samplerate or need <= 0:
            return
        # A wait of n ms on a millisecond counter lasts more than n - 1 ms.
        width = self.ms(es - ss)
        if width < need - 1:
            self.ann(ss, es, A_SHORT, '%s %s %.1f ms < %d ms' % (
                LINE_NAMES[line], 'high' if high else 'low', width, need))

    def edges(self, prev, cur):
        for line in range(6):
            if prev[line] == cur[line]:
                continue
            if self.edge_at[line] is not None and line in WAITS:
                high = prev[line] == 1
                need = WAITS[line][0 if high else 1]
                self.check_width(line, high, self.edge_at[line], self.samplenum, need)
            self.edge_at[line] = self.samplenum

    # --- 74HC595 ---------------------------------------------------------

    def out_bit_text(self, bit):
        return '%d\u2192%s' % (bit['value'], 'D%d' % bit['target'] if bit['target'] else 'lost')

    def put_bit(self, bit, target):
        bit['target'] = target
        es = bit['es'] if bit['es'] is not None else self.samplenum
        self.ann(bit['ss'], max(es, bit['ss']), A_OUT_BIT, self.out_bit_text(bit))

    def output_chip(self, prev, cur):
        now = self.samplenum
        latch = not prev[LATCH] and cur[LATCH]
        shift = not prev[SHIFT_LOAD] and cur[SHIFT_LOAD]
        if latch or shift:
            for bit in self.stages:
                if bit is not None and bit['es'] is None:
                    bit['es'] = now
        if latch:
            # The storage register takes the stages as they were before a
            # shift of the same moment.
            for p in range(7, -1, -1):  # QH drives diode 1, QA diode 8
                if self.stages[p] is not None:
                    self.put_bit(self.stages[p], 8 - p)
                    self.stages[p] = None
            byte = 0
            for n in range(1, 9):
                if self.shift >> (8 - n) & 1:
                    byte |= 1 << (n - 1)
            self.ann(now, now, A_LATCH, 'latch ' + panel_byte(byte, 'D'))
            self.slot_shifts = 0
        if shift:
            # A rising shift clock with the clock high is a reading's first
            # pulse, which shifts the 74HC595 in passing.
            passing = cur[CLK] == 1
            if self.stages[7] is not None:
                self.put_bit(self.stages[7], 0)
            self.stages = [None] + self.stages[:7]
            self.shift = (self.shift << 1 | prev[SER]) & 0xFF
            if passing:
                if 0 < self.slot_shifts < 8:
                    self.ann(now, now, A_INTERLEAVE, 'interleaved: a reading inside an output')
            else:
                self.slot_shifts += 1
                if self.slot_shifts == 9:
                    self.ann(now, now, A_INTERLEAVE, 'interleaved: a ninth bit before the latch')
                self.stages[0] = {'value': prev[SER], 'ss': now, 'es': None, 'target': 0}

    # --- 74HC165 ---------------------------------------------------------

    def switch_read(self, select):
        now = self.samplenum
        switch = bin(self.in_stages).count('1') if self.in_stages & 0x80 else 0
        if switch == 0:
            return
        self.ann(self.last_move, now, A_IN_BIT, 'P%d=%d' % (switch, select))
        if not self.reading:
            return
        self.reads += 1
        self.read_bits[switch - 1] = select
        if switch == 1:
            byte = 0
            for n in range(1, 9):
                if self.read_bits[n - 1]:
                    byte |= 1 << (n - 1)
            text = list('read ' + panel_byte(byte, 'P'))
            for n in range(1, 9):
                if self.read_bits[n - 1] is None:
                    text[5 + 8 - n] = '?'  # a switch whose read was missed
            self.ann(self.reading_start, now, A_READ, ''.join(text))

    def input_chip(self, prev, cur):
        now = self.samplenum
        if cur[:5] != prev[:5]:
            self.data_change_before = self.last_data_change
            self.last_data_change = now
        was_clock = prev[CLK] or prev[INH]
        is_clock = cur[CLK] or cur[INH]
        if prev[SHIFT_LOAD] and cur[SHIFT_LOAD] and not was_clock and is_clock:
            # The stage that QH showed until now goes; Select held its level
            # until this moment.
            self.switch_read(prev[SELECT])
            self.in_stages = (self.in_stages << 1) & 0xFF
            self.last_move = now
        # A reading's load counts from its write before raising CLK INH (the
        # output's clock may have left SH/LD low long before).
        if not cur[SHIFT_LOAD] and not prev[INH] and cur[INH]:
            self.load_start = self.data_change_before
            self.inh_rose_in_load = True
        if prev[SHIFT_LOAD] and not cur[SHIFT_LOAD]:
            if self.reading and self.reads > 0 and self.read_bits[0] is None:
                self.ann(now, now, A_INTERLEAVE, 'interleaved: a load inside a reading')
            self.inh_rose_in_load = False
            self.load_start = now
        if not cur[SHIFT_LOAD]:
            self.in_stages = 0xFF
            self.last_move = now
        elif not prev[SHIFT_LOAD]:
            # A reading releases the load with the clock held high, so that
            # the release does not shift; the output's clock releases it with
            # the clock low in passing.
            self.inh_rose_in_load = False
            self.reading = bool(is_clock)
            self.last_move = now
            if self.reading:
                self.reads = 0
                self.read_bits = [None] * 8
                self.reading_start = self.load_start
                self.ann(self.load_start, now, A_LOAD, 'load')
                self.check_width(SHIFT_LOAD, False, self.load_start, now, LOAD_MS)

    # --- The lines -------------------------------------------------------

    def decode(self):
        # Channels left out read 255. (has_channel() is not used: that of
        # libsigrokdecode 0.5.3 gives Python's True and False away without
        # counting the reference, and Python then aborts.)
        first = self.wait({})
        present = [line for line in range(6) if first[line] in (0, 1)]
        conditions = [{line: 'e'} for line in present]

        def levels(pins):
            return tuple(pins[line] if line in present else 0 for line in range(6))

        prev = levels(first)
        # The levels before the first sample are unknown: no edges there.
        self.last_move = self.samplenum
        if not prev[SHIFT_LOAD]:
            self.in_stages = 0xFF
        have_reading = CLK in present
        while True:
            cur = levels(self.wait(conditions))
            self.edges(prev, cur)
            self.output_chip(prev, cur)
            if have_reading:
                self.input_chip(prev, cur)
            prev = cur
