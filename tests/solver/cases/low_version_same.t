# The target offers lowq only in the installed version. libsolv's update rule
# offers that identical package in place of the installed one, so lowq gets
# no dest_low_version_pkg entry and is only listed as staying; vxup has a
# newer version and is upgraded.
repo system 0 testtags <inline>
#>=Pkg: lowq 2.0 1 x86_64
#>=Pkg: vxup 1.0 1 x86_64
repo target 0 testtags <inline>
#>=Pkg: lowq 2.0 1 x86_64
#>=Pkg: vxup 1.1 1 x86_64
system x86_64 rpm system
