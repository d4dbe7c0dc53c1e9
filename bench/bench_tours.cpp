// The tour solvers on TSPLIB and CVRPLIB instances (rounded Euclidean
// distances): gap to the optimum and time per solver. Not a test.
//
// Usage: bench_tours [data folder] [--large]   (default /work/shared/data;
// --large adds pr1002, which only the time-limited solvers run)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "optimisation/tsp.h"
#include "optimisation/vrp.h"

using namespace korvo::optimisation;

namespace {

// Point i of the file sits at index i, because index 0 of x, y and demand is a dummy entry. The
// depot stays 1 and the capacity stays 0 when the file has no DEPOT_SECTION or CAPACITY line.
struct Instance {
  std::vector<double> x, y;  // 1-based
  std::vector<double> demand;
  int32_t depot = 1;
  double capacity = 0;
};

// EUC_2D reader: NODE_COORD_SECTION, DEMAND_SECTION, DEPOT_SECTION, CAPACITY.
Instance read_instance(const std::string& path) {
  std::ifstream in(path);
  Instance r;
  // This padding makes the file's 1-based point numbers usable directly as indices, and main
  // subtracts it again from in.x.size().
  r.x.push_back(0);
  r.y.push_back(0);
  r.demand.push_back(0);
  std::string line, section;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string w;
    s >> w;
    if (w.empty()) continue;
    if (w == "NODE_COORD_SECTION" || w == "DEMAND_SECTION" || w == "DEPOT_SECTION") {
      section = w;
      continue;
    }
    if (w == "EOF") break;
    // This is a prefix test, so "CAPACITY : 100" and "CAPACITY: 100" both yield 100 from the text
    // after the colon.
    if (w.rfind("CAPACITY", 0) == 0) {
      const auto colon = line.find(':');
      r.capacity = std::stod(line.substr(colon + 1));
      continue;
    }
    // Any other word that is not a number ends the current section, so header lines such as a
    // dimension or edge weight type are skipped. A leading '-' still counts as data so that the -1
    // closing DEPOT_SECTION is read.
    if (!std::isdigit(static_cast<unsigned char>(w[0])) && w[0] != '-') {
      section.clear();
      continue;
    }
    if (section == "NODE_COORD_SECTION") {
      double x = 0, y = 0;
      // The point number held in w is discarded, so points are stored in file order and the file
      // must list them 1, 2, 3 and so on.
      s >> x >> y;
      r.x.push_back(x);
      r.y.push_back(y);
    } else if (section == "DEMAND_SECTION") {
      double d = 0;
      s >> d;
      r.demand.push_back(d);
    } else if (section == "DEPOT_SECTION") {
      const int32_t d = std::stoi(w);
      // The closing -1 is dropped here, and if several depots are listed the last positive one
      // wins.
      if (d > 0) r.depot = d;
    }
  }
  return r;
}

float dist(const Instance& in, int32_t i, int32_t j) {
  // The Euclidean distance is rounded to the nearest integer, so (0,0) to (3,4) gives 5 and (0,0)
  // to (1,1) gives 1.
  return static_cast<float>(std::nearbyint(std::hypot(in.x[i] - in.x[j], in.y[i] - in.y[j])));
}

struct Solver {
  const char* name;
  TourSolver solver;
  bool asymmetric;
  // This value is copied into TourOptions::time_limit, and the entries that run without a limit
  // pass 0.
  int32_t limit;  // seconds
  bool improve;
};

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string data = "/work/shared/data";
  bool large = false;
  // Any argument other than --large replaces the data folder, so the last one given wins.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--large")
      large = true;
    else
      data = a;
  }

  struct Tsp {
    const char* name;
    double optimum;
  };
  std::vector<Tsp> tsps = {{"eil51", 426}, {"berlin52", 7542}, {"kroA100", 21282}};
  if (large) tsps.push_back({"pr1002", 259045});

  std::printf("%-10s %-22s %12s %12s %8s %8s\n", "instance", "solver", "cost", "optimum", "gap %", "time s");
  for (const Tsp& t : tsps) {
    const Instance in = read_instance(data + "/tsplib/" + t.name + ".tsp");
    const int32_t n = static_cast<int32_t>(in.x.size()) - 1;
    CostMatrix c(n);
    for (int32_t i = 1; i <= n; ++i)
      for (int32_t j = 1; j <= n; ++j) c.at(i, j) = i == j ? 0 : dist(in, i, j);
    // For instances above 200 points (only pr1002 here), the solvers that run without a limit are
    // left out and the limited ones get 10 s instead of 1 s.
    const bool big = n > 200;
    const int32_t limit = big ? 10 : 1;
    std::vector<Solver> solvers;
    if (!big) {
      solvers.push_back({"TSP", TourSolver::Tsp, false, 0, false});
      solvers.push_back({"TSP2", TourSolver::Tsp2, false, 0, false});
    }
    solvers.push_back({"TSP2 limit", TourSolver::Tsp2, false, limit, false});
    solvers.push_back({"TSP2 ATSP limit", TourSolver::Tsp2, true, limit, false});
    solvers.push_back({"TSP2 improve limit", TourSolver::Tsp2, false, limit, true});
    for (const Solver& s : solvers) {
      TourOptions o;
      o.solver = s.solver;
      o.asymmetric = s.asymmetric;
      o.time_limit = s.limit;
      o.improve = s.improve;
      o.mode = 1;
      const auto t0 = std::chrono::steady_clock::now();
      const TourResult r = solve_tour(c, o);
      const double secs = seconds_since(t0);
      // The gap is in percent, so a cost of 430 on eil51 gives 100 * (430 - 426) / 426, about
      // 0.94.
      std::printf("%-10s %-22s %12.0f %12.0f %8.2f %8.2f\n", t.name, s.name, r.cost, t.optimum,
                  100 * (r.cost - t.optimum) / t.optimum, secs);
      // Flushing makes each row appear as soon as its solver finishes.
      std::fflush(stdout);
    }
  }

  struct Vrp {
    const char* name;
    double best;
  };
  for (const Vrp& v : {Vrp{"A-n32-k5", 784}, Vrp{"A-n33-k6", 742}}) {
    const Instance in = read_instance(data + "/cvrp/" + v.name + ".vrp");
    const int32_t points = static_cast<int32_t>(in.x.size()) - 1;
    const int32_t n = points - 1;
    // Point 0 = the depot, customers renumbered in file order.
    std::vector<int32_t> of(static_cast<std::size_t>(points));
    // The array maps the new index to the file index, so with depot 1 in a 32-point file it holds
    // {1, 2, ..., 32} and customer 1 is file point 2.
    of[0] = in.depot;
    for (int32_t k = 1, i = 1; i <= points; ++i)
      if (i != in.depot) of[static_cast<std::size_t>(k++)] = i;
    TVRP vrp(n);
    for (int32_t a = 0; a <= n; ++a) {
      vrp.set_coordinate(a, in.x[of[a]], in.y[of[a]]);
      if (a > 0) vrp.set_customer(a, in.demand[of[a]], 0, 0, 0);
      // Distances are built from the file coordinates through the mapping, so they match the
      // rounding of the TSP part.
      for (int32_t b = 0; b <= n; ++b) vrp.set_matrix(a, b, a == b ? 0 : dist(in, of[a], of[b]), 0);
    }
    vrp.set_vars(in.capacity, 0, 0, 0);
    // Values of h from 0 to 2 run without improvement and 3 to 5 with it, and h % 3 picks cut,
    // sweep or grow.
    for (int h = 0; h < 6; ++h) {
      const char* names[] = {"VRP cut", "VRP sweep", "VRP grow", "VRP cut improve", "VRP sweep improve",
                             "VRP grow improve"};
      vrp.set_improve(h >= 3);
      const auto t0 = std::chrono::steady_clock::now();
      double best = 0;
      const int32_t rc = h % 3 == 0 ? vrp.run_cut(0) : h % 3 == 1 ? vrp.run_sweep(0) : vrp.run_grow(0, 0, 0, 1, &best);
      const double secs = seconds_since(t0);
      // A non-zero return code is printed as a failure and that heuristic gets no cost row.
      if (rc != 0) {
        std::printf("%-10s %-22s failed %d\n", v.name, names[h], rc);
        continue;
      }
      std::printf("%-10s %-22s %12.0f %12.0f %8.2f %8.2f  (%d routes)\n", v.name, names[h], vrp.total1(), v.best,
                  100 * (vrp.total1() - v.best) / v.best, secs, vrp.route_count());
    }
  }
  return 0;
}
