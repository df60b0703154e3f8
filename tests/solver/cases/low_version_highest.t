# reserved: keepa
# lowy has only lower target versions and none of them is written elsewhere:
# dest_low_version_pkg names the highest, 1.5. keepa is reserved, so its
# upgrade stays out of the solve and it only stays (src_post_delete_pkg);
# upb is upgraded and pulls in the new package depc.
repo system 0 testtags <inline>
#>=Pkg: keepa 1.0 1 x86_64
#>=Pkg: lowy 2.0 1 x86_64
#>=Pkg: upb 1.0 1 noarch
repo target 0 testtags <inline>
#>=Pkg: keepa 2.0 1 x86_64
#>=Pkg: lowy 1.0 1 x86_64
#>=Pkg: lowy 1.5 1 x86_64
#>=Pkg: lowy 1.2 1 x86_64
#>=Pkg: upb 2.0 1 noarch
#>=Req: depc
#>=Pkg: depc 1.0 1 x86_64
system x86_64 rpm system
