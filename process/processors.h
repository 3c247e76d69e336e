#pragma once

/// The number of processors this process may run on (its affinity mask, not the machine's
/// total), at least one: how many encoders a run starts at once unless told otherwise.
int availableProcessors();

/// `requested` encoders, or availableProcessors() when `requested` is 0 or less.
int encoderSlots(int requested);
