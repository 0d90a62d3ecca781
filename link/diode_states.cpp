#include "link/diode_states.h"

namespace ploketa {

DiodeStates Stanje_dioda;

} // namespace ploketa
