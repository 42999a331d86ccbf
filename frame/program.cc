#include "frame/program.h"

namespace frame {

Program program = Program::kKelvo2nd;

}  // namespace frame
