import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/**
 * A stand-in for the game launcher. It writes down how the starter started it (working
 * directory, the starter_url and debug properties, its own JAR) to the file named by the
 * environment variable DEMO_LAUNCHER_RECORD, or "demo-launcher-record.txt" in its working
 * directory, prints a greeting and exits.
 */
public final class DemoLauncher {
    public static void main(String[] args) throws IOException {
        List<String> lines = new ArrayList<>();
        lines.add("workingDir=" + Paths.get("").toAbsolutePath());
        lines.add("starter_url=" + System.getProperty("starter_url", ""));
        lines.add("launcher.debug=" + System.getProperty("launcher.debug", ""));
        lines.add("launcher.stacktrace=" + System.getProperty("launcher.stacktrace", ""));
        lines.add("jar=" + DemoLauncher.class.getProtectionDomain().getCodeSource().getLocation().getPath());
        lines.add("java.home=" + System.getProperty("java.home"));
        for (String arg : args) {
            lines.add("arg=" + arg);
        }
        String named = System.getenv("DEMO_LAUNCHER_RECORD");
        Path record = named != null && !named.isEmpty() ? Paths.get(named) : Paths.get("demo-launcher-record.txt");
        Path partial = record.resolveSibling(record.getFileName() + ".part");
        Files.write(partial, lines, StandardCharsets.UTF_8);
        Files.move(partial, record, java.nio.file.StandardCopyOption.REPLACE_EXISTING,
                   java.nio.file.StandardCopyOption.ATOMIC_MOVE);
        System.out.println("Vellamorin demo launcher started from " + System.getProperty("starter_url", "?"));
    }
}
