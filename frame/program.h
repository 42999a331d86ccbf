// Which of the suite's programs is running. Messages, file locations and the
// order of the start-up steps differ between them; each program's main sets
// it first.
#ifndef KELVOS_FRAME_PROGRAM_H_
#define KELVOS_FRAME_PROGRAM_H_

namespace frame {

enum class Program { kKelvo2nd, kKelvo1st, kKelvoPw };

// The running program; kKelvo2nd until a main sets it.
extern Program program;

}  // namespace frame

#endif  // KELVOS_FRAME_PROGRAM_H_
