/*
 * Builds the clips by running ffmpeg through the shell with std::system, inside the target folder.
 * steady.mp4 is made first and the other two are made from it, so the three calls must stay in
 * this order.
 */
#include "ClockClips.h"

#include <cstdlib>
#include <stdexcept>

namespace tessaly::test {

namespace {

// The cd lets the inputs and outputs be plain names. -y overwrites clips left from earlier runs,
// and any nonzero status throws with the whole command.
void ffmpeg(const std::string& folder, const std::string& arguments, const std::string& output) {
    const std::string command = "cd '" + folder + "' && ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments +
                                " '" + output + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("FFmpeg failed: " + command);
}

}  // namespace

// command -v exits with 0 only when it finds the program.
bool haveFfmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

void makeClockClips(const std::string& folder) {
    // Three generated sources, each trimmed to 3 s at 25 fps, are joined into 9 s (225 frames). -g
    // 50 places a keyframe every 2 s.
    ffmpeg(folder,
           "-f lavfi -i \"mandelbrot=s=160x120:r=25,trim=duration=3,setpts=PTS-STARTPTS[a];"
           "life=s=160x120:r=25:mold=10:ratio=0.1:death_color=#C83232:life_color=#00ff00,trim=duration=3,"
           "setpts=PTS-STARTPTS[b];testsrc2=s=160x120:r=25,trim=duration=3,setpts=PTS-STARTPTS[c];"
           "[a][b][c]concat=n=3:v=1:a=0,format=yuv420p\" -c:v libx264 -preset veryfast -g 50",
           "steady.mp4");
    // Before 4.5 s only every fifth frame is kept. vfr keeps the resulting gaps in the timestamps.
    ffmpeg(folder,
           "-i steady.mp4 -vf \"select='if(lt(t,4.5),not(mod(n,5)),1)'\" -fps_mode vfr -c:v libx264 -preset veryfast",
           "variable.mkv");
    // From frame 100 (4 s at 25 fps), 36000 seconds are added to each timestamp. passthrough keeps
    // the timestamps as set.
    ffmpeg(folder,
           "-i steady.mp4 -vf \"setpts='if(gte(N,100),PTS+36000/TB,PTS)'\" -fps_mode passthrough -c:v libx264 "
           "-preset veryfast",
           "jump.mp4");
}

}  // namespace tessaly::test
