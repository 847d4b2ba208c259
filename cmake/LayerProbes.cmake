# The layer rules, proved by the build itself: each row names a library, a header it may
# include and one it may not. A test preprocesses each alone with exactly the include flags the
# library's sources get (cmake/LayerProbe.cmake): the first must be found and the second not,
# so a change to cmake/Layers.cmake or to a layer's DEPENDS that lets a wrong include through
# fails a test. Rules: docs/ARCHITECTURE.md.
set(ZORVO_LAYER_PROBES
  "base base/Result.hpp json/Value.hpp"
  "json base/Result.hpp cli/Command.hpp"
  "net base/Result.hpp json/Value.hpp"
  "net base/Result.hpp app/Settings.hpp"
  "cli.Command base/Result.hpp cli/Quote.hpp"
  "cli.Text cli/Command.hpp cli/Parser.hpp"
  "cli.Parser cli/HelpPage.hpp cli/HelpCommand.hpp"
  "cli.Parser cli/HelpPage.hpp cli/Execute.hpp"
  "cli.Builtins cli/Parser.hpp cli/Execute.hpp"
  "cli.Execute cli/HelpCommand.hpp app/Lib/Output.hpp"
  "app.Interfaces.headers base/ExitStatus.hpp cli/Command.hpp"
  "app.Interfaces.headers base/ExitStatus.hpp app/Lib/Output.hpp"
  "app.Settings.headers app/Settings.hpp base/Result.hpp"
  "app.Lib base/Result.hpp app/Utils/Process.hpp"
  "app.Lib base/Result.hpp app/Settings.hpp"
  "app.Lib base/Result.hpp json/Value.hpp"
  "app.Utils app/Lib/Output.hpp app/Command/Check.hpp"
  "app.Utils app/Lib/Output.hpp net/HttpsGet.hpp"
  "app.Command app/Utils/Process.hpp cli/Command.hpp"
  "app.Command app/Utils/Process.hpp cmd/Cmd.hpp"
)
set(probed)
foreach(row IN LISTS ZORVO_LAYER_PROBES)
  separate_arguments(row)
  list(GET row 0 library)
  list(GET row 1 allowed)
  list(GET row 2 forbidden)
  set(flags ${CMAKE_BINARY_DIR}/layer-probes/${library}.flags)
  if(NOT library IN_LIST probed)
    list(APPEND probed ${library})
    set(directories $<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>)
    file(GENERATE OUTPUT ${flags}
         CONTENT "$<$<BOOL:${directories}>:-I$<JOIN:${directories},\n-I>>\n")
  endif()
  add_test(NAME "layers: ${library} includes ${allowed} but not ${forbidden}"
           COMMAND ${CMAKE_COMMAND} -DCOMPILER=${CMAKE_CXX_COMPILER} -DLIBRARY=${library}
                   -DFLAGS=${flags} -DALLOWED=${allowed} -DFORBIDDEN=${forbidden}
                   -DOUT=${CMAKE_BINARY_DIR}/layer-probes
                   -P ${PROJECT_SOURCE_DIR}/cmake/LayerProbe.cmake)
endforeach()
# The links decide only where an include names its file from src/.
add_test(NAME "layers: every include names its file from src/"
         COMMAND ${CMAKE_COMMAND} -DSOURCES=${PROJECT_SOURCE_DIR}/src
                 -P ${PROJECT_SOURCE_DIR}/cmake/IncludeForm.cmake)
