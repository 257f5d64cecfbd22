# MDEC: a job runner that feeds command words through DMA channel 0 and collects decoded output
# through channel 1 (the jobs and their data are placed in RAM by the test).
psx_add_guest_program(NAME mdec_jobs SOURCES mdec_jobs.s ENTRY _start)
