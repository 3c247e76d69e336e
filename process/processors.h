#pragma once

/// `requested` encoders, or when `requested` is 0 or less, how many a run starts at once unless
/// told otherwise: the number of processors this process may run on (its affinity mask, not the
/// machine's total), at least one.
int encoderSlots(int requested);
