il 0 f0 b0 op 66 dst t0:0.15 src t3:0.0123
il 1 f0 b0 op 64 dst t0:1.7 src t3:1.0123
il 2 f0 b0 op 66 dst t0:2.15 src t0:0.0123
il 3 f0 b0 op 5 dst t0:0.7 src t0:2.0123 src t0:1.0123
il 4 f0 b0 op 1 coissue dst t0:0.8 src t2:0.3333
il 5 f0 b0 op 2 dst t0:4096.7 src t0:2.0123 src t0:1.0123
il 6 f0 b0 op 5 coissue dst t0:3.8 src t0:3.3333 src t2:0.3333
il 7 f0 b0 op 1 dst t0:3.7 src t0:4096.0123
