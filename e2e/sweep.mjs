// Ends what a hard-killed earlier test run left behind: the process groups listed in the pid
// files of runs that are gone (see children.mjs). The suite scripts run it before their tests.
//   node e2e/sweep.mjs            (the build folder is $TORVEX_BUILD_DIR or <repo>/build)
import { pidDir, sweepDeadRuns } from './children.mjs'

const killed = sweepDeadRuns()
for (const { owner, pgid, pids } of killed) {
  console.log(`sweep: killed process group ${pgid} (${pids.length} process(es)) left by test run ${owner}`)
}
if (killed.length === 0) console.log(`sweep: nothing left behind in ${pidDir}`)
