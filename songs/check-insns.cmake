# Fails the build when a song driver uses an instruction our interpreter does not
# run (MIPS IV and later, 64-bit FPU conversions it leaves out, cache ops, ...).
string(REPLACE "gcc" "objdump" objdump "${OBJDUMP}")
execute_process(COMMAND ${objdump} -d --no-show-raw-insn ${ELF} OUTPUT_VARIABLE dis RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${ELF}")
endif()
set(bad "")
foreach(op movz movn movf movt madd msub maddu msubu mul clz clo pref prefx lwxc1 ldxc1 swxc1 sdxc1
           madd.s madd.d msub.s msub.d recip rsqrt ceil.w ceil.l round.l floor.l cvt.s.s trunc.l.d
           floor.w.d cache wait sdbbp synci rdhwr ext ins seb seh wsbh rotr teqi tnei tge tlt tne)
  string(REGEX MATCH "\t${op}[ \t]" hit "${dis}")
  if(hit)
    list(APPEND bad "${op}")
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "${ELF} uses instructions the emulator lacks: ${bad}")
endif()
